// Anchor of the component's core library; the library's real contents live in the files beside it.
namespace quelmar::core {
int coreLibraryAnchor() {
  return 0;
}
}  // namespace quelmar::core
