// SPDX-License-Identifier: GPL-3.0-or-later
// Wrappers around the CD interface for tests: a drive whose reads call a
// hook first (to cancel, hold or count at a chosen frame), and a system
// whose drives all do.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/CdDrive.h"

namespace sonavel {

// Called with the first frame and the count before each read, on the
// reading thread.
using ReadHook = std::function<void(uint32_t lba, uint32_t count)>;

// `inner` with `hook` before every read; everything else passed through.
// duplicates: the drive gives the duplicates `inner` gives, hooked alike
// (the hook is then called from their threads too); otherwise none.
inline CdDrive HookReads(CdDrive inner, ReadHook hook, bool duplicates = false) {
  class Hooked final : public CdDevice {
   public:
    Hooked(CdDrive inner, ReadHook hook, bool duplicates)
        : m_inner(std::move(inner)), m_hook(std::move(hook)), m_duplicates(duplicates) {}
    StatusOr<Toc> ReadToc() override { return m_inner.ReadToc(); }
    StatusOr<uint32_t> ReadFrames(uint32_t lba, uint32_t count, uint8_t* out) override {
      m_hook(lba, count);
      return m_inner.ReadFrames(lba, count, out);
    }
    std::unique_ptr<CdDevice> Duplicate() const override {
      if (!m_duplicates) return nullptr;
      CdDrive copy = m_inner.Duplicate();
      if (!copy.IsOpen()) return nullptr;
      return std::make_unique<Hooked>(std::move(copy), m_hook, true);
    }

   private:
    CdDrive m_inner;
    ReadHook m_hook;
    bool m_duplicates;
  };
  DriveEntry entry = inner.Entry();
  return CdDrive(std::move(entry), std::make_unique<Hooked>(std::move(inner), std::move(hook), duplicates));
}

// `inner`, with every drive it opens hooked.
class HookedCdSystem final : public CdSystem {
 public:
  HookedCdSystem(std::shared_ptr<CdSystem> inner, ReadHook hook) : m_inner(std::move(inner)), m_hook(std::move(hook)) {}
  const DriveTable& Drives() const override { return m_inner->Drives(); }
  StatusOr<CdDrive> Open(size_t index) override {
    StatusOr<CdDrive> drive = m_inner->Open(index);
    if (!drive.ok()) return drive;
    return HookReads(std::move(*drive), m_hook);
  }

 private:
  std::shared_ptr<CdSystem> m_inner;
  ReadHook m_hook;
};

}  // namespace sonavel
