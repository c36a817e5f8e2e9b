// The web server's directory service and the classes that wrap it: the web service of a machine, its
// web sites and their virtual directories, as the web host's configuration file (platform/web/config)
// holds them. Paths are "IIS://localhost/W3SVC" (the service), + "/" + a site's name, + "/Root" (its
// root) and + a folder's URL path ("/Root/vrws"). A virtual directory may run the reports service
// (AccessExecute) when its folder lists the service library; SetInfo writes the file through a
// temporary file and a rename and tells a running host to reread it.
#pragma once

#include "editor/options/sql_connection.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qm::editor {

// The service library that the reports service deploys, and that a folder may be allowed to run.
inline constexpr const char kServiceLibraryName[] = "QuelmarVRWS.dll";
inline constexpr const char kDirectoryMachine[] = "localhost";

// Errors of the directory service and the wrappers: run-time numbers with their texts (70 "Permission
// denied" for a file that may not be read or written), source "IIS".
inline constexpr long kErrPermissionDenied = 70;
inline constexpr long kErrObjectNotFound = 424;
inline constexpr long kErrKeyInUse = 457;
inline constexpr long kErrNoSuchItem = 5;
inline constexpr long kErrKeyNotUnique = 35602;

// One node of the directory service, read when it is bound.
class DsObject {
 public:
  std::string adsPath;
  std::string KeyType;  // "IIsWebService", "IIsWebServer" or "IIsWebVirtualDir"
  std::string Name;
  std::string Path;  // a virtual directory's folder
  std::string ServerComment;
  bool AccessExecute = false;
  std::string Parent;  // the path of the node above

  // The nodes one level down, in the file's order.
  std::vector<std::shared_ptr<DsObject>> Children() const;
  // Commits AccessExecute: the service library is added to (or taken from) the folder's libraries.
  void SetInfo();

 private:
  friend class DirectoryService;
  std::filesystem::path configFile_;
  std::string site_;    // the site's name; empty for the service
  std::string folder_;  // the folder's URL path; empty for a site or the service
};

// Binding by path over one configuration file. Throws RaisedError when the path names nothing or the
// file cannot be read.
class DirectoryService {
 public:
  explicit DirectoryService(std::filesystem::path configFile) : configFile_(std::move(configFile)) {}
  std::shared_ptr<DsObject> Bind(const std::string& adsPath) const;
  const std::filesystem::path& configFile() const { return configFile_; }

 private:
  std::filesystem::path configFile_;
};

// The module IIS.
bool IsWebServerNode(const DsObject& node);
bool IsVirtualDirNode(const DsObject& node);
std::string GetFriendlyName(const DsObject& node);
class Directory;
std::string GetVirtualPath(const DirectoryService& service, const Directory& directory);

// A collection keyed by name (letter case ignored, each key once) and by 1-based position.
template <typename T>
class KeyedCollection {
 public:
  void Add(std::shared_ptr<T> member);
  std::shared_ptr<T> Item(int position) const;
  std::shared_ptr<T> Item(const std::string& name) const;
  bool Contains(const std::string& name) const;
  int Count() const { return static_cast<int>(members_.size()); }
  void Remove(int position);
  void Remove(const std::string& name);
  const std::vector<std::shared_ptr<T>>& NewEnum() const { return members_; }

 private:
  std::vector<std::shared_ptr<T>> members_;
};

// A tree view's nodes: key, text and parent (-1 for a top-level node); keys are unique.
struct TreeViewNode {
  std::string key;
  std::string text;
  int parent = -1;
};
struct TreeView {
  std::vector<TreeViewNode> nodes;
  int selected = -1;
  void Clear() {
    nodes.clear();
    selected = -1;
  }
  int Add(int parent, const std::string& key, const std::string& text);  // throws on a key in use
};

class Directory;
using Directories = KeyedCollection<Directory>;

class Directory {
 public:
  std::shared_ptr<DsObject> ADSIObject;
  std::string Name() const { return ADSIObject->Name; }
  std::string Path() const { return ADSIObject->Path; }
  bool HasExecutePermission() const { return ADSIObject->AccessExecute; }
  void AllowExecute();
  Directories& GetDirectories();
  void FillNode(TreeView& tree, int parent);

 private:
  std::unique_ptr<Directories> directories_;
};

void FillNode(Directories& directories, TreeView& tree, int parent);

class WebServer {
 public:
  std::shared_ptr<DsObject> ADSIObject;
  std::string Name() const { return ADSIObject->ServerComment; }
  Directories& GetDirectories();
  void FillDirectoryTree(TreeView& tree);
  std::shared_ptr<Directory> LocateDirectory(const TreeView& tree, int node);

 private:
  std::shared_ptr<Directory> Root();
  std::unique_ptr<Directories> directories_;
};

using WebServers = KeyedCollection<WebServer>;

class WebService {
 public:
  explicit WebService(const DirectoryService& service) : service_(service) {}
  void OpenService(const std::string& machine);
  WebServers& GetWebServers();
  // Fills a list: the sites' names in collection order; the number of sites.
  std::int16_t FillWebServers(std::vector<std::string>& list, int& selected);

 private:
  const DirectoryService& service_;
  std::shared_ptr<DsObject> object_;
  std::unique_ptr<WebServers> servers_;
};

}  // namespace qm::editor
