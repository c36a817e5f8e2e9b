// Structured storage as callers see it: sequential streams, seekable streams, storages and their
// element enumerator, the STATSTG record, the STGM/STGC/STGTY/STATFLAG constants and the STG_E
// codes. The compound-file implementation and StgOpenStorage/StgCreateDocfile live in
// platform/storage; this header only declares the shapes.
// The platform's own names only: global, as the platform's headers have them.
#pragma once

#include "platform/com/core/oletypes.h"
#include "platform/com/core/unknown.h"

// Declares the contract between code that uses structured storage and code that implements it. A
// storage creates or opens streams and nested storages, and hands out an enumerator that describes
// them in STATSTG records; streams carry the bytes. The interfaces are reference counted through
// IUnknown, and their protected destructors keep callers from deleting through an interface
// pointer, so Release ends a use. The constants are the flag and result values that pass through
// these methods.
inline constexpr IID IID_ISequentialStream = qm::com::MakeGuid("{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
inline constexpr IID IID_IStream = qm::com::MakeGuid("{0000000C-0000-0000-C000-000000000046}");
inline constexpr IID IID_IStorage = qm::com::MakeGuid("{0000000B-0000-0000-C000-000000000046}");
inline constexpr IID IID_IEnumSTATSTG = qm::com::MakeGuid("{0000000D-0000-0000-C000-000000000046}");

// 64-bit offsets and sizes as the stream methods pass them; only the whole value is used.
struct LARGE_INTEGER {
  // Signed, so that Seek can move backwards; sizes and resulting positions use the unsigned type
  // below.
  LONGLONG QuadPart;
};
struct ULARGE_INTEGER {
  ULONGLONG QuadPart;
};

// 100-nanosecond ticks since 1601-01-01 UTC, split in two 32-bit halves as files store them.
struct FILETIME {
  // The full value is (high << 32) | low. For example, 1970-01-01 UTC is 0x019DB1DED53E8000: high
  // 0x019DB1DE, low 0xD53E8000.
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// Storage access modes (grfMode).
constexpr DWORD STGM_DIRECT = 0x00000000;
constexpr DWORD STGM_TRANSACTED = 0x00010000;
constexpr DWORD STGM_SIMPLE = 0x08000000;
// Read, write and read-write are the values 0, 1 and 2 of one field, not separate bits. STGM_READ
// | STGM_WRITE is 1, which is write-only, and a test for STGM_READ with & never succeeds.
constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
// The sharing modes also form one field, under the mask 0x70, and have to be compared whole.
// STGM_SHARE_DENY_READ (0x30) contains the bits of both STGM_SHARE_EXCLUSIVE (0x10) and
// STGM_SHARE_DENY_WRITE (0x20), so testing a single bit confuses them.
constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr DWORD STGM_PRIORITY = 0x00040000;
constexpr DWORD STGM_DELETEONRELEASE = 0x04000000;
constexpr DWORD STGM_NOSCRATCH = 0x00100000;
// Combines with access and sharing by OR: create, read-write and exclusive give 0x1000 | 0x2 |
// 0x10 = 0x1012.
constexpr DWORD STGM_CREATE = 0x00001000;
constexpr DWORD STGM_CONVERT = 0x00020000;
// Zero, like STGM_DIRECT: it is the absence of STGM_CREATE and STGM_CONVERT and cannot be tested
// as a bit.
constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
constexpr DWORD STGM_NOSNAPSHOT = 0x00200000;
constexpr DWORD STGM_DIRECT_SWMR = 0x00400000;

// Commit flags (grfCommitFlags).
constexpr DWORD STGC_DEFAULT = 0;
// The nonzero commit flags are separate bits and may be combined.
constexpr DWORD STGC_OVERWRITE = 1;
constexpr DWORD STGC_ONLYIFCURRENT = 2;
constexpr DWORD STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4;
constexpr DWORD STGC_CONSOLIDATE = 8;

// Element kinds in STATSTG::type.
constexpr DWORD STGTY_STORAGE = 1;
// Consecutive numbers, not bits: 3 is STGTY_LOCKBYTES, not a storage and a stream together.
// Compare with ==.
constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STGTY_LOCKBYTES = 3;
constexpr DWORD STGTY_PROPERTY = 4;

// Seek origins.
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;

// Region lock kinds.
constexpr DWORD LOCK_WRITE = 1;
// Unlike the element kinds these are bits, so STATSTG::grfLocksSupported can report several at
// once.
constexpr DWORD LOCK_EXCLUSIVE = 2;
constexpr DWORD LOCK_ONLYONCE = 4;

// Stat flags: STATFLAG_NONAME leaves pwcsName null.
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;
constexpr DWORD STATFLAG_NOOPEN = 2;

// MoveElementTo flags.
constexpr DWORD STGMOVE_MOVE = 0;
constexpr DWORD STGMOVE_COPY = 1;

// Storage codes beyond the ones core/hresult.h already names.
constexpr HRESULT STG_E_TOOMANYOPENFILES = qm::com::HresultOf(0x80030004);
// The top bit marks failure, the 3 in 0x8003 is the storage facility, and the low word is the
// code. Several low words are the system error numbers: 0x20 is 32, a sharing violation, and 0x70
// is 112, a full disk.
constexpr HRESULT STG_E_INVALIDHANDLE = qm::com::HresultOf(0x80030006);
constexpr HRESULT STG_E_NOMOREFILES = qm::com::HresultOf(0x80030012);
constexpr HRESULT STG_E_DISKISWRITEPROTECTED = qm::com::HresultOf(0x80030013);
constexpr HRESULT STG_E_SEEKERROR = qm::com::HresultOf(0x80030019);
constexpr HRESULT STG_E_SHAREVIOLATION = qm::com::HresultOf(0x80030020);
constexpr HRESULT STG_E_LOCKVIOLATION = qm::com::HresultOf(0x80030021);
constexpr HRESULT STG_E_MEDIUMFULL = qm::com::HresultOf(0x80030070);
constexpr HRESULT STG_E_ABNORMALAPIEXIT = qm::com::HresultOf(0x800300FA);
constexpr HRESULT STG_E_INVALIDHEADER = qm::com::HresultOf(0x800300FB);
constexpr HRESULT STG_E_INVALIDNAME = qm::com::HresultOf(0x800300FC);
constexpr HRESULT STG_E_UNKNOWN = qm::com::HresultOf(0x800300FD);
constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = qm::com::HresultOf(0x800300FE);
constexpr HRESULT STG_E_INVALIDFLAG = qm::com::HresultOf(0x800300FF);
constexpr HRESULT STG_E_INUSE = qm::com::HresultOf(0x80030100);
constexpr HRESULT STG_E_NOTCURRENT = qm::com::HresultOf(0x80030101);
constexpr HRESULT STG_E_REVERTED = qm::com::HresultOf(0x80030102);
constexpr HRESULT STG_E_CANTSAVE = qm::com::HresultOf(0x80030103);
constexpr HRESULT STG_E_OLDFORMAT = qm::com::HresultOf(0x80030104);
constexpr HRESULT STG_E_OLDDLL = qm::com::HresultOf(0x80030105);
constexpr HRESULT STG_E_SHAREREQUIRED = qm::com::HresultOf(0x80030106);
constexpr HRESULT STG_E_NOTFILEBASEDSTORAGE = qm::com::HresultOf(0x80030107);
constexpr HRESULT STG_E_EXTANTMARSHALLINGS = qm::com::HresultOf(0x80030108);
constexpr HRESULT STG_E_DOCFILECORRUPT = qm::com::HresultOf(0x80030109);
constexpr HRESULT STG_E_BADBASEADDRESS = qm::com::HresultOf(0x80030110);
constexpr HRESULT STG_E_DOCFILETOOLARGE = qm::com::HresultOf(0x80030111);
constexpr HRESULT STG_E_NOTSIMPLEFORMAT = qm::com::HresultOf(0x80030112);
constexpr HRESULT STG_E_INCOMPLETE = qm::com::HresultOf(0x80030201);
constexpr HRESULT STG_E_TERMINATED = qm::com::HresultOf(0x80030202);
// A success code, as its top bit is clear: SUCCEEDED accepts it, but a comparison with S_OK does
// not.
constexpr HRESULT STG_S_CONVERTED = qm::com::HresultOf(0x00030200);

// What Stat and EnumElements report about an element. pwcsName comes from the task allocator
// (CoTaskMemFree) unless STATFLAG_NONAME was asked for.
struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  // The order here is modification, creation, access; SetElementTimes takes creation, access,
  // modification.
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

// A null-terminated list of element names to leave out (CopyTo, OpenStorage).
using SNB = LPOLESTR*;

struct ISequentialStream : IUnknown {
  // Fewer than cb bytes may arrive, and at the end of the data implementations differ between S_OK
  // and S_FALSE. The count in pcbRead is what tells a caller how much of pv is filled.
  virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

 protected:
  ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
  // A move of 0 from STREAM_SEEK_CUR leaves the position alone and reports it through
  // plibNewPosition.
  virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) = 0;
  // Copies from this stream's current position to the current position of pstm and advances both,
  // so a caller who wants the whole stream seeks to the start first.
  virtual HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) = 0;
  virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
  // The clone shares the data but has a seek position of its own, starting at this stream's
  // current one.
  virtual HRESULT Clone(IStream** ppstm) = 0;

 protected:
  ~IStream() = default;
};
using LPSTREAM = IStream*;

struct IEnumSTATSTG : IUnknown {
  // S_FALSE means fewer than celt records were delivered; pceltFetched gives the number. The
  // caller frees the pwcsName of each record it received.
  virtual HRESULT Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumSTATSTG** ppenum) = 0;

 protected:
  ~IEnumSTATSTG() = default;
};

struct IStorage : IUnknown {
  virtual HRESULT CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                               IStream** ppstm) = 0;
  // The reserved pointer comes before grfMode here, whereas CreateStream takes grfMode straight
  // after the name.
  virtual HRESULT OpenStream(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2,
                             IStream** ppstm) = 0;
  virtual HRESULT CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                                IStorage** ppstg) = 0;
  virtual HRESULT OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                              DWORD reserved, IStorage** ppstg) = 0;
  virtual HRESULT CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* pstgDest) = 0;
  virtual HRESULT MoveElementTo(const OLECHAR* pwcsName, IStorage* pstgDest, const OLECHAR* pwcsNewName,
                                DWORD grfFlags) = 0;
  // In a transacted nested storage a commit reaches only the parent; the changes become lasting
  // when the parents up to the root commit too.
  virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum) = 0;
  virtual HRESULT DestroyElement(const OLECHAR* pwcsName) = 0;
  virtual HRESULT RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) = 0;
  virtual HRESULT SetElementTimes(const OLECHAR* pwcsName, const FILETIME* pctime, const FILETIME* patime,
                                  const FILETIME* pmtime) = 0;
  virtual HRESULT SetClass(REFCLSID clsid) = 0;
  // Bits outside grfMask keep their state. With old bits 0101, grfStateBits 0010 and grfMask 0011
  // the result is 0110.
  virtual HRESULT SetStateBits(DWORD grfStateBits, DWORD grfMask) = 0;
  virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;

 protected:
  ~IStorage() = default;
};
using LPSTORAGE = IStorage*;

// The pairing is made by hand: a new interface needs its IID constant above and an entry here, and
// a mismatched constant would still have the right type.
QM_INTERFACE_IID(ISequentialStream, IID_ISequentialStream);
QM_INTERFACE_IID(IStream, IID_IStream);
QM_INTERFACE_IID(IEnumSTATSTG, IID_IEnumSTATSTG);
QM_INTERFACE_IID(IStorage, IID_IStorage);
