// A page engine library for the qmweb program test: answers every .asp path with a fixed text
// that names the site root it was given.
#include "platform/web/http_exchange.h"
#include "platform/web/text_util.h"

namespace {

class FixedPages : public qm::http::PageHandler {
 public:
  explicit FixedPages(std::string root) : root_(std::move(root)) {}
  bool handles(std::string_view path) const override { return qm::http::endsWithNoCase(path, ".asp"); }
  void handle(qm::http::HttpExchange& exchange) override {
    exchange.response().write("engine page " + exchange.request().path + " root=" + root_);
  }

 private:
  std::string root_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) qm::http::PageHandler* qmCreatePageHandler(
    const qm::http::PageEngineContext* context) {
  return new FixedPages(context->siteRoot.string());
}
