// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/CoverArt.h"

#include "rip/files/CoverImage.h"
#include "rip/files/SafeFile.h"

namespace sonavel {

std::string CoverFileName(const std::vector<uint8_t>& image) {
  const std::string mime = CoverImageMime(image);
  if (mime == "image/jpeg") return "cover.jpg";
  if (mime == "image/png") return "cover.png";
  return {};
}

StatusOr<std::string> WriteCoverFile(const std::string& folder, const std::vector<uint8_t>& image, bool replace) {
  const std::string name = CoverFileName(image);
  if (name.empty()) return Status::InvalidArgument("the cover is neither a JPEG nor a PNG image");
  const std::string path = folder + "/" + name;
  SafeFile file;
  if (Status s = file.Create(folder, name.substr(name.size() - 4), path); !s.ok()) return s;
  if (Status s = file.Write(image.data(), image.size()); !s.ok()) return s;
  if (Status s = file.Close(); !s.ok()) return s;
  if (replace) {
    StatusOr<std::string> made = file.Commit(path, true);
    if (!made.ok()) return made.status();
    return *made;
  }
  if (Status s = file.CommitIfFree(path); !s.ok()) {
    file.Discard();
    if (s.code() == StatusCode::kAlreadyExists) return Status(StatusCode::kAlreadyExists, path + " exists already and is kept");
    return s;
  }
  return path;
}

}  // namespace sonavel
