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
inline CdDrive HookReads(CdDrive inner, ReadHook hook) {
  class Hooked final : public CdDevice {
   public:
    Hooked(CdDrive inner, ReadHook hook) : m_inner(std::move(inner)), m_hook(std::move(hook)) {}
    StatusOr<Toc> ReadToc() override { return m_inner.ReadToc(); }
    StatusOr<uint32_t> ReadFrames(uint32_t lba, uint32_t count, uint8_t* out) override {
      m_hook(lba, count);
      return m_inner.ReadFrames(lba, count, out);
    }

   private:
    CdDrive m_inner;
    ReadHook m_hook;
  };
  DriveEntry entry = inner.Entry();
  return CdDrive(std::move(entry), std::make_unique<Hooked>(std::move(inner), std::move(hook)));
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
