// The folder tree's binary form (see folder_stream.h).
#include "objdb/engine/internal/persist/folder_stream.h"

#include "objdb/engine/internal/persist/archive.h"
#include "objdb/engine/internal/persist/stream_reader.h"
#include "objdb/engine/internal/types/names.h"

#include <cstring>

namespace qm::objdb::engine {

// The count goes first because LoadDWordArray needs it to size the vector. The loop condition
// tests hr, so the first failed write ends the loop and is the result.
HRESULT FolderPersistence::SaveDWordArray(FArchive& ar, const std::vector<DWORD>& values) {
  HRESULT hr = ar.WriteDword(static_cast<DWORD>(values.size()));
  for (std::size_t i = 0; SUCCEEDED(hr) && i < values.size(); ++i) hr = ar.WriteDword(values[i]);
  return hr;
}

HRESULT FolderPersistence::LoadDWordArray(StreamReader& r, std::vector<DWORD>* values, const char* what) {
  DWORD count = 0;
  HRESULT hr = r.Dword(&count, what);
  if (FAILED(hr)) return hr;
  // The count is checked against the remaining stream, at 4 bytes a value, before assign allocates
  // for it.
  if (!r.Holds(count, 4))
    return r.Fail(STG_E_READFAULT, "%s: a count of %u runs past the end of the stream\n", what, count);
  values->assign(count, 0);
  for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) hr = r.Dword(&(*values)[i], what);
  return hr;
}

HRESULT FolderPersistence::Save(FFolderBase* folder, FArchive& ar) {
  char name[32] = {};
  // At most 31 characters are copied into a zeroed buffer, so the field ends in a zero byte and
  // the padding never carries stray memory into the stream.
  std::memcpy(name, folder->name_, strnlen(folder->name_, sizeof name - 1));
  HRESULT hr = ar.Write(name, sizeof name);
  if (SUCCEEDED(hr)) hr = ar.WriteDword(folder->flags_);
  if (SUCCEEDED(hr)) hr = SaveDWordArray(ar, folder->memberIds_);
  if (SUCCEEDED(hr)) hr = ar.WriteDword(static_cast<DWORD>(folder->subfolders_.size()));
  // Subfolders follow their parent depth first, in list order. Read consumes the fields in this
  // same order, so a change to one needs the same change to the other.
  for (std::size_t i = 0; SUCCEEDED(hr) && i < folder->subfolders_.size(); ++i) hr = Save(folder->subfolders_[i], ar);
  return hr;
}

HRESULT FolderPersistence::Read(StreamReader& r, FolderImage* image, DWORD maxId, int depth) {
  // The top folder is depth 0, so depth 64 still passes and 65 is refused. The test comes before
  // any read and bounds the recursion that a stream can cause.
  if (depth > kMaxFolderDepth)
    return r.Fail(STG_E_DOCFILECORRUPT, "Folders are nested more than %d deep\n", kMaxFolderDepth);
  HRESULT hr = r.Name32(image->name, "a folder name");
  if (SUCCEEDED(hr)) hr = r.Dword(&image->flags, "a folder's flags");
  if (SUCCEEDED(hr)) hr = LoadDWordArray(r, &image->members, "the member ids of a folder");
  if (FAILED(hr)) return hr;
  // Ids start at 1, so with maxId 5 both 0 and 6 are refused. This happens while only the image
  // exists; no folder has changed yet.
  for (DWORD id : image->members)
    if (id == 0 || id > maxId)
      return r.Fail(STG_E_DOCFILECORRUPT, "Folder %s lists member %u, which does not exist\n", image->name, id);
  DWORD count = 0;
  hr = r.Dword(&count, "the subfolder count");
  if (FAILED(hr)) return hr;
  // A folder takes at least 44 bytes.
  if (!r.Holds(count, 44))
    return r.Fail(STG_E_READFAULT, "Folder %s: %u subfolders run past the end of the stream\n", image->name, count);
  // The 44 bytes are the 32-byte name and three words: flags, member count and subfolder count.
  // The vector gets its full size here, so the element addresses passed to the recursive calls
  // stay valid.
  image->subfolders.resize(count);
  for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) hr = Read(r, &image->subfolders[i], maxId, depth + 1);
  return hr;
}

void FolderPersistence::SetMembers(FFolderBase* folder, std::vector<DWORD> ids) {
  folder->memberIds_ = std::move(ids);
  // The cursor belonged to the old list, so it starts again with the new one, as in Apply.
  folder->cursor_ = 0;
}

HRESULT FolderPersistence::Apply(FFolderBase* folder, const FolderImage& image) {
  // New children collect here while their subtrees are built. A failure below returns before this
  // folder's name, flags, members or subfolder list are touched, and gives back the references
  // taken so far.
  std::vector<FFolderBase*> made;
  made.reserve(image.subfolders.size());
  for (const FolderImage& sub : image.subfolders) {
    FFolderBase* child = folder->CreateFolder(" ", 0, folder);
    if (!child) {
      for (FFolderBase* f : made) f->Release();
      return E_OUTOFMEMORY;
    }
    // This is the reference that the subfolder list will hold; it matches the Release given to
    // each old subfolder below.
    child->AddRef();
    made.push_back(child);
    HRESULT hr = Apply(child, sub);
    if (FAILED(hr)) {
      for (FFolderBase* f : made) f->Release();
      return hr;
    }
  }
  if (!folder->IsRootFolder()) CopyName(folder->name_, image.name);
  folder->flags_ = image.flags;
  folder->memberIds_ = image.members;
  folder->cursor_ = 0;
  for (FFolderBase* old : folder->subfolders_) {
    // Someone else may still hold the old subfolder, so its link to this parent is cut before the
    // list's reference goes.
    old->parent_ = nullptr;
    old->Release();
  }
  // The old entries were released just above, so the list can simply be replaced; the references
  // in made pass to it.
  folder->subfolders_ = std::move(made);
  return S_OK;
}

}  // namespace qm::objdb::engine
