// StgOpenStorage, StgCreateDocfile and friends: turn a name and a mode into a locked file, a
// parsed tree and a root storage object.
#include "platform/base/file_write.h"
#include "platform/base/utf8.h"
#include "platform/storage/internal/docfile.h"
#include "platform/storage/storage.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::storage {
namespace {

constexpr DWORD kAccessMask = 3;
constexpr DWORD kShareMask = 0x70;

HRESULT CheckMode(DWORD mode) {
  if ((mode & kAccessMask) == 3) return STG_E_INVALIDFLAG;
  DWORD share = mode & kShareMask;
  if (share != 0 && share != STGM_SHARE_DENY_NONE && share != STGM_SHARE_DENY_READ && share != STGM_SHARE_DENY_WRITE &&
      share != STGM_SHARE_EXCLUSIVE)
    return STG_E_INVALIDFLAG;
  return S_OK;
}

// Writers and exclusive openers keep others out; readers that allow other readers share.
LockKind LockFor(DWORD mode) {
  DWORD share = mode & kShareMask;
  bool write = (mode & kAccessMask) != STGM_READ;
  return write || share == STGM_SHARE_EXCLUSIVE || share == STGM_SHARE_DENY_READ ? LockKind::Exclusive
                                                                                 : LockKind::Shared;
}

std::shared_ptr<Node> EmptyRoot() {
  auto root = std::make_shared<Node>();
  root->isStorage = true;
  root->name = u"Root Entry";
  return root;
}

HRESULT Finish(const std::shared_ptr<Docfile>& doc, IStorage** out) {
  try {
    return MakeRootStorage(doc, out);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

// Whether a file can be made at `path` (its folder is there and can be written), for a create that
// makes the file only at its first commit.
HRESULT CanMakeFileAt(const std::string& path) {
  const std::string folder = files::FolderOf(path);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return STG_E_PATHNOTFOUND;
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return StorageErrorFromErrno(errno, true);
  return S_OK;
}

}  // namespace

HRESULT OpenStorageOnBytes(const void* data, std::size_t size, IStorage** ppstg) {
  if (!ppstg || (!data && size)) return STG_E_INVALIDPOINTER;
  *ppstg = nullptr;
  try {
    std::shared_ptr<const Image> image = Image::Copy(data, size);
    if (!image) return STG_E_INSUFFICIENTMEMORY;
    auto doc = std::make_shared<Docfile>();
    HRESULT hr = ReadCompoundFile(std::move(image), doc->root);
    if (FAILED(hr)) return hr;
    doc->mode = STGM_READ | STGM_SHARE_EXCLUSIVE;
    return Finish(doc, ppstg);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

}  // namespace qm::storage

using namespace qm::storage;

HRESULT StgOpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude, DWORD reserved,
                       IStorage** ppstgOpen) {
  if (!ppstgOpen) return STG_E_INVALIDPOINTER;
  *ppstgOpen = nullptr;
  if (!pwcsName || !*pwcsName) return STG_E_INVALIDNAME;
  if (pstgPriority || snbExclude) return STG_E_INVALIDPARAMETER;
  if (HRESULT hr = CheckMode(grfMode); FAILED(hr)) return hr;
  if (grfMode & (STGM_CREATE | STGM_CONVERT | STGM_DELETEONRELEASE)) return STG_E_INVALIDFLAG;
  try {
    auto doc = std::make_shared<Docfile>();
    doc->displayName = pwcsName;
    doc->path = qm::text::utf16ToUtf8(pwcsName);
    doc->mode = grfMode;
    doc->transacted = (grfMode & STGM_TRANSACTED) != 0;
    // What a commit of this file killed part-way left behind goes first (a live one's is kept).
    if (doc->writable()) (void)qm::files::RemoveStaleTemporaries(doc->path);  // a count only
    bool created = false;
    HRESULT hr = OpenLocked(doc->path, doc->writable(), LockFor(grfMode), false, false, doc->file, created);
    if (FAILED(hr)) return hr;
    std::shared_ptr<Image> image;
    if (FAILED(hr = ReadWhole(doc->file.fd(), image))) return hr;
    if (FAILED(hr = ReadCompoundFile(std::move(image), doc->root))) return hr;
    return Finish(doc, ppstgOpen);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

HRESULT StgCreateDocfile(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen) {
  if (!ppstgOpen) return STG_E_INVALIDPOINTER;
  *ppstgOpen = nullptr;
  if (HRESULT hr = CheckMode(grfMode); FAILED(hr)) return hr;
  if ((grfMode & kAccessMask) == STGM_READ) return STG_E_INVALIDFLAG;
  try {
    auto doc = std::make_shared<Docfile>();
    doc->mode = grfMode & ~(STGM_CREATE | STGM_DELETEONRELEASE);
    doc->transacted = (grfMode & STGM_TRANSACTED) != 0;
    doc->root = EmptyRoot();
    if (!pwcsName) {
      // A temporary docfile: it lives in memory and goes with its last release.
      return Finish(doc, ppstgOpen);
    }
    if (!*pwcsName) return STG_E_INVALIDNAME;
    doc->displayName = pwcsName;
    doc->path = qm::text::utf16ToUtf8(pwcsName);
    doc->deleteOnRelease = (grfMode & STGM_DELETEONRELEASE) != 0;
    bool created = false;
    bool failIfExists = (grfMode & STGM_CREATE) == 0;
    // A new file of a transacted docfile is made by its first commit, written whole under another
    // name and renamed: a process that ends before then leaves no file, never one without its content.
    if (struct stat st{}; doc->transacted && !doc->deleteOnRelease && ::lstat(doc->path.c_str(), &st) != 0) {
      if (errno != ENOENT) return StorageErrorFromErrno(errno, true);
      if (HRESULT hr = CanMakeFileAt(doc->path); FAILED(hr)) return hr;
      return Finish(doc, ppstgOpen);
    }
    HRESULT hr = OpenLocked(doc->path, true, LockKind::Exclusive, true, failIfExists, doc->file, created);
    if (FAILED(hr)) return hr;
    // A new file gets a valid empty docfile at once; an existing one keeps its content until
    // the first commit when transacted, and is emptied now when direct.
    if (created || !doc->transacted) {
      if (FAILED(hr = doc->flush())) {
        if (created) ::unlink(doc->path.c_str());
        return hr;
      }
    }
    return Finish(doc, ppstgOpen);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

HRESULT StgIsStorageFile(const OLECHAR* pwcsName) {
  if (!pwcsName || !*pwcsName) return STG_E_INVALIDNAME;
  std::string path = qm::text::utf16ToUtf8(pwcsName);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return StorageErrorFromErrno(errno, false);
  std::uint8_t head[sizeof kSignature] = {};
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kSignature, sizeof head) == 0 ? S_OK : S_FALSE;
}
