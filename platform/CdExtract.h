// SPDX-License-Identifier: GPL-3.0-or-later
// The CD extraction library: seven calls over byte-exact records.
//
// Callers see only CdExtractionLibrary; which backend answers (libcdio for
// real drives and disc images, or the scripted fake in tests) is chosen by
// construction through SetCdLibrary(). Integers in the records are
// little-endian unless noted; every record is packed to its exact size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/DriveTable.h"

namespace sonavel {

#pragma pack(push, 1)

struct CdDriveRecord {
  uint8_t adapter;
  uint8_t target;
  uint8_t lun;
  uint8_t reserved[66];
  char vendor[9];    // zero-terminated
  char product[43];  // zero-terminated
};

struct CdDriveList {
  uint8_t capacity;  // set to 8 by the caller before GetCDList
  uint8_t count;     // records filled
  CdDriveRecord drives[8];
};

struct CdOpenRequest {
  uint8_t size;     // 12
  uint8_t version;  // 1
  uint8_t adapter;
  uint8_t target;
  uint8_t lun;
  uint8_t value5;   // 0
  uint32_t value6;  // 0
  uint8_t value10;  // 1
  uint8_t value11;  // 3
};

struct CdTocDescriptor {
  uint8_t reserved1;
  uint8_t adrControl;
  uint8_t trackNumber;
  uint8_t reserved2;
  uint8_t address[4];  // big-endian frame number
};

constexpr int kTocDescriptors = 100;

struct CdToc {
  uint8_t length[2];
  uint8_t firstTrack;
  uint8_t lastTrack;
  CdTocDescriptor descriptors[kTocDescriptors];
};

// Header of a read request; the data area follows it in the same allocation.
struct CdReadBuffer {
  uint32_t startFrame;      // in: logical block address of the first frame
  uint32_t frameCount;      // in
  uint32_t dataSize;        // in: bytes available in the data area
  uint32_t bytesDelivered;  // out
  uint32_t status;          // not read by callers
  uint32_t audioOffset;     // out: where the audio starts in the data area
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this) + sizeof(CdReadBuffer); }
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(CdReadBuffer); }
};

#pragma pack(pop)

static_assert(sizeof(CdDriveRecord) == 121);
static_assert(offsetof(CdDriveRecord, vendor) == 69);
static_assert(offsetof(CdDriveRecord, product) == 78);
static_assert(sizeof(CdDriveList) == 970);
static_assert(offsetof(CdDriveList, drives) == 2);
static_assert(sizeof(CdOpenRequest) == 12);
static_assert(offsetof(CdOpenRequest, value6) == 6);
static_assert(offsetof(CdOpenRequest, value10) == 10);
static_assert(offsetof(CdOpenRequest, value11) == 11);
static_assert(sizeof(CdTocDescriptor) == 8);
static_assert(offsetof(CdTocDescriptor, address) == 4);
static_assert(sizeof(CdToc) == 804);
static_assert(offsetof(CdToc, descriptors) == 4);
static_assert(sizeof(CdReadBuffer) == 24);
static_assert(offsetof(CdReadBuffer, audioOffset) == 20);

constexpr uint32_t kBytesPerFrame = 2352;
constexpr uint32_t kCdOk = 1;             // success result of ReadTOC and ReadCDAudioLBA
constexpr uint32_t kParmAddressing = 36;  // ModifyCDParms: 0 = frame numbers, else MSF
constexpr unsigned kDriveCdRom = 5;       // drive type of a CD-ROM drive
constexpr unsigned kDriveNoRootDir = 1;   // drive type of a letter with no drive

using CdHandle = uint32_t;  // 0 is no handle

// Big-endian 32-bit value as stored in a TOC descriptor.
inline uint32_t TocAddress(const CdTocDescriptor& d) {
  return (uint32_t(d.address[0]) << 24) | (uint32_t(d.address[1]) << 16) |
         (uint32_t(d.address[2]) << 8) | uint32_t(d.address[3]);
}
inline void SetTocAddress(CdTocDescriptor& d, uint32_t v) {
  d.address[0] = uint8_t(v >> 24);
  d.address[1] = uint8_t(v >> 16);
  d.address[2] = uint8_t(v >> 8);
  d.address[3] = uint8_t(v);
}

// The seven calls. Handles are small positive numbers; 0 means none.
// An implementation is safe for concurrent calls on different handles; the
// rip worker and the user interface thread never use one handle at once.
class CdExtractionLibrary {
 public:
  CdExtractionLibrary() = default;
  CdExtractionLibrary(const CdExtractionLibrary&) = delete;
  CdExtractionLibrary& operator=(const CdExtractionLibrary&) = delete;
  virtual ~CdExtractionLibrary() = default;

  // Fills count and records up to list.capacity (at most 8); returns the count.
  virtual uint32_t GetCDList(CdDriveList& list) = 0;
  // Number of drives; only zero or non-zero matters to callers.
  virtual uint32_t GetNumAdapters() = 0;
  // Opens the drive at the request's address; returns 0 when it cannot.
  virtual CdHandle GetCDHandle(const CdOpenRequest& request) = 0;
  // Closes a handle; false for 0 or an unknown handle.
  virtual bool CloseCDHandle(CdHandle handle) = 0;
  // Sets a drive parameter; returns 1 when the parameter is known.
  virtual uint32_t ModifyCDParms(CdHandle handle, uint32_t parameter, uint32_t value) = 0;
  // Fills toc; returns kCdOk on success. Never writes past the record.
  virtual uint32_t ReadTOC(CdHandle handle, CdToc& toc) = 0;
  // Reads buffer.frameCount frames from buffer.startFrame into buffer.Data(),
  // never more than buffer.dataSize bytes; returns kCdOk with bytesDelivered
  // and audioOffset set, or another value with nothing delivered.
  virtual uint32_t ReadCDAudioLBA(CdHandle handle, CdReadBuffer& buffer) = 0;

  // The drives this library answers for; position i has the letter 'd' + i.
  virtual const DriveTable& Drives() const = 0;
};

// The library every part of the program uses. Until SetCdLibrary is called
// it is the libcdio backend over DriveTable::FromSystem().
CdExtractionLibrary& CdLibrary();
void SetCdLibrary(std::shared_ptr<CdExtractionLibrary> library);
std::shared_ptr<CdExtractionLibrary> MakeCdioLibrary(DriveTable table);

// Stand-in for the drive-type query on a root path "%c:\": kDriveCdRom for
// exactly the letters in the current library's drive table.
unsigned GetDriveTypeA(const char* rootPath);

}  // namespace sonavel
