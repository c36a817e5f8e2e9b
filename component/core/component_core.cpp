// Anchor of the component's core library; the library's real contents live in the files beside it.
namespace qm::component::core {
int coreLibraryAnchor() {
  return 0;
}
}  // namespace qm::component::core
