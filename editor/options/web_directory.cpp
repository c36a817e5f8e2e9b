// The directory service over the web host's configuration file, and its wrapper classes.
#include "editor/options/web_directory.h"

#include "editor/documents/merge_log.h"
#include "platform/base/ascii.h"
#include "platform/web/config/web_config.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qm::editor {
namespace {

constexpr const char kSource[] = "IIS";
constexpr const char kScheme[] = "IIS://";

[[noreturn]] void Raise(long number, const std::string& description) {
  throw RaisedError(number, kSource, description);
}

[[noreturn]] void RaiseFileError(int error) {
  const std::int32_t number = FileErrorNumber(error);
  Raise(number, FileErrorDescription(error));
}

[[noreturn]] void RaiseNotFound() {
  Raise(-2147024893, "The system cannot find the path specified.");
}

webconfig::WebConfig LoadConfig(const std::filesystem::path& file) {
  // Checked ahead of the loader because errno gives a numbered file error, while the loader
  // reports only text.
  if (::access(file.c_str(), R_OK) != 0) RaiseFileError(errno);
  std::string error;
  std::optional<webconfig::WebConfig> config = webconfig::LoadWebConfig(file, error);
  if (!config) Raise(-2147467259, error);
  return *config;
}

bool RunsService(const webconfig::WebFolder& folder) {
  return std::any_of(folder.extensions.begin(), folder.extensions.end(),
                     [](const std::string& n) { return webconfig::SameLibraryName(n, kServiceLibraryName); });
}

// The folder above `folder` in the tree: the longest other folder whose path is a whole-segment prefix.
const webconfig::WebFolder& ParentFolder(const webconfig::WebSite& site, const webconfig::WebFolder& folder) {
  // For "/a/b" the search starts at "/a" and falls back to shorter prefixes; for "/vrws" nothing
  // is left before the slash, so the parent is "/". The results are dereferenced unchecked: the
  // site must have a "/" folder.
  const std::string& path = folder.urlPath;
  std::string above = path.substr(0, path.rfind('/'));
  if (above.empty()) return *site.Folder("/");
  return *site.FolderFor(above);
}

std::string ServicePath(const std::string& machine) {
  return std::string(kScheme) + machine + "/W3SVC";
}

}  // namespace

// Consumes the path from the left: scheme, machine, "/W3SVC", site, "/Root", folder. Where the
// path ends decides the kind of node returned. The site and folder parts of adsPath are rebuilt
// from the names in the configuration, not from the caller's spelling.
std::shared_ptr<DsObject> DirectoryService::Bind(const std::string& adsPath) const {
  std::string_view path = adsPath;
  if (!qm::text::startsWithNoCase(path, kScheme)) RaiseNotFound();
  // The size of the array includes its terminating null, hence the minus one.
  path.remove_prefix(sizeof kScheme - 1);
  std::size_t slash = path.find('/');
  std::string_view machine = path.substr(0, slash);
  if (!qm::text::equalsNoCase(machine, kDirectoryMachine))
    Raise(-2147023174, "The RPC server is unavailable.");  // only this machine's web server is reached
  path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  if (!qm::text::startsWithNoCase(path, "/W3SVC")) RaiseNotFound();
  path.remove_prefix(6);
  // Rejects a longer word that merely begins with the service's name, such as "/W3SVCX".
  if (!path.empty() && path.front() != '/') RaiseNotFound();

  webconfig::WebConfig config = LoadConfig(configFile_);
  auto node = std::make_shared<DsObject>();
  node->configFile_ = configFile_;
  const std::string service = ServicePath(std::string(machine));
  if (path.empty() || path == "/") {
    node->adsPath = service;
    node->KeyType = "IIsWebService";
    node->Name = "W3SVC";
    node->Parent = std::string(kScheme) + std::string(machine);
    return node;
  }
  path.remove_prefix(1);
  std::size_t siteEnd = path.find('/');
  std::string siteName(path.substr(0, siteEnd));
  const webconfig::WebSite* site = config.Site(siteName);
  if (!site) RaiseNotFound();
  const std::string sitePath = service + "/" + site->name;
  node->site_ = site->name;
  path = siteEnd == std::string_view::npos ? std::string_view() : path.substr(siteEnd);
  if (path.empty()) {
    node->adsPath = sitePath;
    node->KeyType = "IIsWebServer";
    node->Name = site->name;
    node->ServerComment = site->comment;
    node->Parent = service;
    return node;
  }
  // After the five characters of "/Root" the path must end or go on with a slash, so "/Rootx"
  // names nothing.
  if (!qm::text::startsWithNoCase(path, "/Root") || (path.size() > 5 && path[5] != '/')) RaiseNotFound();
  path.remove_prefix(5);
  // What remains is the folder's URL path: "/Root" and "/Root/" both give "/", and "/Root/vrws"
  // gives "/vrws".
  std::string urlPath = path.empty() || path == "/" ? "/" : std::string(path);
  const webconfig::WebFolder* folder = site->Folder(urlPath);
  if (!folder) RaiseNotFound();
  node->folder_ = folder->urlPath;
  node->KeyType = "IIsWebVirtualDir";
  node->Path = folder->directory.string();
  node->AccessExecute = RunsService(*folder);
  if (folder->urlPath == "/") {
    node->adsPath = sitePath + "/Root";
    node->Name = "Root";
    node->Parent = sitePath;
    return node;
  }
  node->adsPath = sitePath + "/Root" + folder->urlPath;
  const webconfig::WebFolder& parent = ParentFolder(*site, *folder);
  // The name is the URL path relative to the parent folder. "/a/b" is named "b" below a folder
  // "/a", but "a/b" when "/a" is not configured and the parent is "/".
  node->Name = parent.urlPath == "/" ? folder->urlPath.substr(1) : folder->urlPath.substr(parent.urlPath.size() + 1);
  node->Parent = sitePath + "/Root" + (parent.urlPath == "/" ? "" : parent.urlPath);
  return node;
}

// Reads the file anew, and each child is bound by its path, which reads it again. The result
// therefore follows the file as it is now, not as it was when this node was bound.
std::vector<std::shared_ptr<DsObject>> DsObject::Children() const {
  DirectoryService service(configFile_);
  webconfig::WebConfig config = LoadConfig(configFile_);
  std::vector<std::shared_ptr<DsObject>> children;
  if (KeyType == "IIsWebService") {
    for (const webconfig::WebSite& site : config.sites) children.push_back(service.Bind(adsPath + "/" + site.name));
    return children;
  }
  const webconfig::WebSite* site = config.Site(site_);
  if (!site) RaiseNotFound();
  if (KeyType == "IIsWebServer") {
    children.push_back(service.Bind(adsPath + "/Root"));
    return children;
  }
  // The root is left out because ParentFolder gives "/" as its own parent; it would be listed as
  // its own child.
  for (const webconfig::WebFolder& folder : site->folders)
    if (folder.urlPath != "/" && qm::text::equalsNoCase(ParentFolder(*site, folder).urlPath, folder_))
      children.push_back(service.Bind(adsPath.substr(0, adsPath.find("/Root") + 5) + folder.urlPath));
  return children;
}

void DsObject::SetInfo() {
  if (folder_.empty()) return;  // only a virtual directory has something to commit
  // Starts from the file's present content, so changes made to other settings since this node was
  // bound are kept. A folder that has gone in the meantime raises the not-found error.
  webconfig::WebConfig config = LoadConfig(configFile_);
  webconfig::WebSite* site = config.Site(site_);
  webconfig::WebFolder* folder = site ? site->Folder(folder_) : nullptr;
  if (!folder) RaiseNotFound();
  auto& names = folder->extensions;
  auto same = [](const std::string& n) { return webconfig::SameLibraryName(n, kServiceLibraryName); };
  // When the file already agrees, it is neither rewritten nor the host told to reload.
  if (AccessExecute == RunsService(*folder)) return;
  if (AccessExecute)
    names.push_back(kServiceLibraryName);
  else
    names.erase(std::remove_if(names.begin(), names.end(), same), names.end());
  // A failed save raises here, so the host is signalled only after the new file is in place.
  if (int error = webconfig::SaveWebConfig(configFile_, config)) RaiseFileError(error);
  webconfig::SignalReload(configFile_);
}

bool IsWebServerNode(const DsObject& node) {
  return node.KeyType == "IIsWebServer";
}

bool IsVirtualDirNode(const DsObject& node) {
  return node.KeyType == "IIsWebVirtualDir";
}

std::string GetFriendlyName(const DsObject& node) {
  return node.Name;
}

// Walks up from the directory, putting each name in front, until the parent is no longer a virtual
// directory. The result ends with a slash: folder "b" below "a" gives "/b/" and then "/a/b/". The
// root itself, whose parent is the site, gives "/", as does a directory without a node.
std::string GetVirtualPath(const DirectoryService& service, const Directory& directory) {
  std::string path = "/";
  std::shared_ptr<DsObject> current = directory.ADSIObject;
  if (!current) return path;
  try {
    std::shared_ptr<DsObject> parent = service.Bind(current->Parent);
    while (parent && IsVirtualDirNode(*parent)) {
      path = "/" + GetFriendlyName(*current) + path;
      current = parent;
      parent = service.Bind(current->Parent);
    }
  } catch (const std::exception&) {
    // The walk ends with the path built so far.
  }
  return path;
}

// The key is the member's Name(), which for a WebServer is the site's comment and for a Directory
// its node's name.
template <typename T>
void KeyedCollection<T>::Add(std::shared_ptr<T> member) {
  if (Contains(member->Name()))
    Raise(kErrKeyInUse, "This key is already associated with an element of this collection");
  members_.push_back(std::move(member));
}

template <typename T>
bool KeyedCollection<T>::Contains(const std::string& name) const {
  return std::any_of(members_.begin(), members_.end(),
                     [&](const std::shared_ptr<T>& m) { return qm::text::equalsNoCase(m->Name(), name); });
}

template <typename T>
std::shared_ptr<T> KeyedCollection<T>::Item(int position) const {
  // Positions run from 1 to Count(), so position 1 is element 0 of the vector.
  if (position < 1 || position > Count()) Raise(kErrNoSuchItem, "Invalid procedure call or argument");
  return members_[static_cast<std::size_t>(position - 1)];
}

template <typename T>
std::shared_ptr<T> KeyedCollection<T>::Item(const std::string& name) const {
  for (const std::shared_ptr<T>& m : members_)
    if (qm::text::equalsNoCase(m->Name(), name)) return m;
  Raise(kErrNoSuchItem, "Invalid procedure call or argument");
}

template <typename T>
void KeyedCollection<T>::Remove(int position) {
  // Called only for its range check, which raises before the erase could use a bad iterator.
  Item(position);
  members_.erase(members_.begin() + (position - 1));
}

template <typename T>
void KeyedCollection<T>::Remove(const std::string& name) {
  for (auto it = members_.begin(); it != members_.end(); ++it)
    if (qm::text::equalsNoCase((*it)->Name(), name)) {
      members_.erase(it);
      return;
    }
  Raise(kErrNoSuchItem, "Invalid procedure call or argument");
}

// The member templates are defined in this source file, so other files can link only against the
// types instantiated here. A new element type needs its own line and a Name() method.
template class KeyedCollection<Directory>;
template class KeyedCollection<WebServer>;

// The index returned is what the node's children pass as their parent; -1 as parent makes a
// top-level node.
int TreeView::Add(int parent, const std::string& key, const std::string& text) {
  for (const TreeViewNode& n : nodes)
    if (n.key == key) Raise(kErrKeyNotUnique, "Key is not unique in collection");
  nodes.push_back({key, text, parent});
  return static_cast<int>(nodes.size()) - 1;
}

namespace {

// For a site this gives just its "Root" directory; for a directory, the folders directly below it.
// Deeper levels are read when GetDirectories is called on those.
std::unique_ptr<Directories> BuildDirectories(const DsObject& object) {
  auto made = std::make_unique<Directories>();
  for (std::shared_ptr<DsObject>& child : object.Children()) {
    if (!IsVirtualDirNode(*child)) continue;
    auto directory = std::make_shared<Directory>();
    directory->ADSIObject = std::move(child);
    made->Add(std::move(directory));
  }
  return made;
}

}  // namespace

void Directory::AllowExecute() {
  ADSIObject->AccessExecute = true;
  ADSIObject->SetInfo();
}

Directories& Directory::GetDirectories() {
  // If building raises, directories_ stays empty and the next call tries again.
  if (!directories_) directories_ = BuildDirectories(*ADSIObject);
  return *directories_;
}

void Directory::FillNode(TreeView& tree, int parent) {
  // The node is added before its subfolders because they need its index as their parent.
  int node = tree.Add(parent, Name(), Name());
  // The qualification is needed: inside the class, the member FillNode hides the free function of
  // that name. The two call each other down the tree until a directory has no subfolders.
  qm::editor::FillNode(GetDirectories(), tree, node);
}

void FillNode(Directories& directories, TreeView& tree, int parent) {
  for (const std::shared_ptr<Directory>& d : directories.NewEnum()) d->FillNode(tree, parent);
}

Directories& WebServer::GetDirectories() {
  if (!directories_) directories_ = BuildDirectories(*ADSIObject);
  return *directories_;
}

std::shared_ptr<Directory> WebServer::Root() {
  // Bind names a site's top folder "Root", so the lookup by name finds it among the site's
  // directories.
  return GetDirectories().Item(std::string("Root"));
}

void WebServer::FillDirectoryTree(TreeView& tree) {
  // Without the clearing, a second fill would fail on the first key, since Add refuses keys
  // already in use.
  tree.Clear();
  std::shared_ptr<Directory> root = Root();
  int node = tree.Add(-1, root->Name(), root->Name());
  FillNode(root->GetDirectories(), tree, node);
}

// Climbs the parent indexes to the top-level node, which stands for Root(), then looks up each key
// on the way back down. For "b" below "a" that is Root, "a", "b". An index outside the tree gives
// null, while a key that is not among the directories raises an error from Item.
std::shared_ptr<Directory> WebServer::LocateDirectory(const TreeView& tree, int node) {
  if (node < 0 || node >= static_cast<int>(tree.nodes.size())) return nullptr;
  const TreeViewNode& n = tree.nodes[static_cast<std::size_t>(node)];
  if (n.parent < 0) return Root();
  std::shared_ptr<Directory> above = LocateDirectory(tree, n.parent);
  return above ? above->GetDirectories().Item(n.key) : nullptr;
}

void WebService::OpenService(const std::string& machine) {
  // Bind accepts only kDirectoryMachine, in any letter case, and raises an error for other
  // machines.
  object_ = service_.Bind(ServicePath(machine));
}

WebServers& WebService::GetWebServers() {
  if (!object_) Raise(91, "Object variable or With block variable not set");
  if (!servers_) {
    auto made = std::make_unique<WebServers>();
    for (std::shared_ptr<DsObject>& child : object_->Children()) {
      if (!IsWebServerNode(*child)) continue;
      auto server = std::make_shared<WebServer>();
      server->ADSIObject = std::move(child);
      made->Add(std::move(server));
    }
    // Stored only once complete: a read error or a name used twice leaves servers_ empty, so no
    // partial collection is kept.
    servers_ = std::move(made);
  }
  return *servers_;
}

std::int16_t WebService::FillWebServers(std::vector<std::string>& list, int& selected) {
  list.clear();
  // Stays -1 when there are no sites or when GetWebServers raises; otherwise the first entry is
  // selected. List entry 0 corresponds to position 1 of the collection.
  selected = -1;
  WebServers& servers = GetWebServers();
  for (const std::shared_ptr<WebServer>& s : servers.NewEnum()) list.push_back(s->Name());
  if (!list.empty()) selected = 0;
  return static_cast<std::int16_t>(servers.Count());
}

}  // namespace qm::editor
