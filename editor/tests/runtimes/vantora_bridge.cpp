// The native bridge of the test stand-ins for the outside .NET and Java libraries that the generated
// ASP.NET, JSP and servlet pages call: one page view through the real detection component, created by
// its ProgID (from the registry store that QM_REGISTRY_ROOT names) and started on page objects that
// describe the runtime's request. The stand-ins reach it by P/Invoke (the C functions) and by JNI (the
// Java_ functions), so the beacon a generated page writes is the component's own. Test-only.
#include "component/object/browser_obj.h"
#include "platform/com/runtime/activation.h"
#include "platform/com/com.h"
#include "platform/com/dispatch/dispatch_call.h"
#include "platform/pages/fake_page_objects.h"

#ifdef QM_WITH_JNI
#include <jni.h>
#endif

#include <memory>
#include <string>

namespace {

struct PageView {
  qm::pages::FakePage page;
  qm::com::ComPtr<IDispatch> object;
  std::string text;  // the last answer handed out
};

}  // namespace

extern "C" {

// Starts a page view for the request; null when the component cannot be created or started.
__attribute__((visibility("default"))) void* qm_vantora_open(const char* userAgent, const char* cookies,
                                                             const char* query) {
  auto view = std::make_unique<PageView>();
  view->page.userAgent(userAgent ? userAgent : "").cookies(cookies ? cookies : "").query(query ? query : "");
  if (FAILED(qm::com::CreateInstanceByProgId("Quelmar.browserObj", IID_PPV_ARGS(&view->object))) || !view->object)
    return nullptr;
  qm::com::ComPtr<qm::component::object::IBrowserObj> browser;
  if (FAILED(view->object.As(&browser)) || FAILED(browser->OnStartPage(view->page.context()))) return nullptr;
  return view.release();
}

// The client tests of `properties` (names joined by ", "): 1 when the component answered with its
// client-test page (the page must stop; qm_vantora_body holds it), 0 when the values are known, -1 on
// a failure.
__attribute__((visibility("default"))) int qm_vantora_extended(void* handle, const char* properties,
                                                               const char* bodyTag, const char* title,
                                                               const char* message) {
  auto* view = static_cast<PageView*>(handle);
  qm::com::Variant ignored;
  if (FAILED(qm::com::CallMethod(view->object.Get(), "SetExtProperties",
                                 {qm::com::Variant(properties), qm::com::Variant(false)}, &ignored)))
    return -1;
  if (FAILED(qm::com::CallMethod(
          view->object.Get(), "GetExtPropertiesEx",
          {qm::com::Variant(0), qm::com::Variant(bodyTag), qm::com::Variant(title), qm::com::Variant(message)},
          &ignored)))
    return -1;
  return view->page.ended() ? 1 : 0;
}

// A property of the visitor as text ("" when it cannot be read).
__attribute__((visibility("default"))) const char* qm_vantora_property(void* handle, const char* name) {
  auto* view = static_cast<PageView*>(handle);
  qm::com::Variant value;
  view->text.clear();
  if (SUCCEEDED(qm::com::GetProperty(view->object.Get(), name, &value))) (void)value.ToUtf8(&view->text);
  return view->text.c_str();
}

// LogData without arguments: the text it wrote into the page (the beacon image), null on a failure.
__attribute__((visibility("default"))) const char* qm_vantora_log(void* handle) {
  auto* view = static_cast<PageView*>(handle);
  const std::size_t before = view->page.body().size();
  qm::com::Variant ignored;
  if (FAILED(qm::com::CallMethod(view->object.Get(), "LogData", {}, &ignored))) return nullptr;
  view->text = view->page.body().substr(before);
  return view->text.c_str();
}

// Everything the component wrote into the page so far.
__attribute__((visibility("default"))) const char* qm_vantora_body(void* handle) {
  auto* view = static_cast<PageView*>(handle);
  view->text = view->page.body();
  return view->text.c_str();
}

// Ends the page view.
__attribute__((visibility("default"))) void qm_vantora_close(void* handle) {
  auto* view = static_cast<PageView*>(handle);
  if (!view) return;
  qm::com::ComPtr<qm::component::object::IBrowserObj> browser;
  if (SUCCEEDED(view->object.As(&browser))) browser->OnEndPage();
  delete view;
}

#ifdef QM_WITH_JNI
// ---- JNI: the native methods of com.quelmar.vantora.Bridge ---------------------------------------

namespace {

std::string Utf8(JNIEnv* env, jstring text) {
  if (!text) return {};
  const char* chars = env->GetStringUTFChars(text, nullptr);
  std::string out = chars ? chars : "";
  if (chars) env->ReleaseStringUTFChars(text, chars);
  return out;
}

jstring Java(JNIEnv* env, const char* text) {
  return text ? env->NewStringUTF(text) : nullptr;
}

}  // namespace

JNIEXPORT jlong JNICALL Java_com_quelmar_vantora_Bridge_open(JNIEnv* env, jclass, jstring userAgent, jstring cookies,
                                                             jstring query) {
  return reinterpret_cast<jlong>(
      qm_vantora_open(Utf8(env, userAgent).c_str(), Utf8(env, cookies).c_str(), Utf8(env, query).c_str()));
}

JNIEXPORT jint JNICALL Java_com_quelmar_vantora_Bridge_extended(JNIEnv* env, jclass, jlong handle, jstring properties,
                                                                jstring bodyTag, jstring title, jstring message) {
  return qm_vantora_extended(reinterpret_cast<void*>(handle), Utf8(env, properties).c_str(), Utf8(env, bodyTag).c_str(),
                             Utf8(env, title).c_str(), Utf8(env, message).c_str());
}

JNIEXPORT jstring JNICALL Java_com_quelmar_vantora_Bridge_property(JNIEnv* env, jclass, jlong handle, jstring name) {
  return Java(env, qm_vantora_property(reinterpret_cast<void*>(handle), Utf8(env, name).c_str()));
}

JNIEXPORT jstring JNICALL Java_com_quelmar_vantora_Bridge_log(JNIEnv* env, jclass, jlong handle) {
  return Java(env, qm_vantora_log(reinterpret_cast<void*>(handle)));
}

JNIEXPORT jstring JNICALL Java_com_quelmar_vantora_Bridge_body(JNIEnv* env, jclass, jlong handle) {
  return Java(env, qm_vantora_body(reinterpret_cast<void*>(handle)));
}

JNIEXPORT void JNICALL Java_com_quelmar_vantora_Bridge_close(JNIEnv*, jclass, jlong handle) {
  qm_vantora_close(reinterpret_cast<void*>(handle));
}
#endif  // QM_WITH_JNI

}  // extern "C"
