/*
 * Shows toasts through the Windows Runtime's binary interface, using hand-declared interfaces in
 * place of the SDK's projections. init() gives the process an application id, makes sure a Start
 * menu shortcut carries the same id, and then creates the notifier that show() needs. show()
 * builds the toast from escaped XML, attaches the click handler, displays it and keeps a reference
 * in a bounded list. The calling thread must already have COM initialised, since nothing here does
 * that. Errors are returned as text, with empty meaning success.
 */
#include "platform/windows/windows_toasts.h"

#include "platform/windows/shell_integration.h"
#include "platform/windows/win_text.h"

#include <windows.h>

#include <inspectable.h>
#include <knownfolders.h>
#include <objbase.h>
#include <propkey.h>
#include <propvarutil.h>
#include <roapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <winstring.h>

#include <atomic>

namespace hv::win {
namespace {

// The parts of the toast API in use, declared in slot order; their interface ids follow.
struct EventToken {
  INT64 value;
};

// Calls go by position in the virtual table, so methods must not be reordered or removed.
// IInspectable fills slots 0 to 5, which puts CreateToastNotifier in slot 6 and
// CreateToastNotifierWithId in slot 7.
struct IToastManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IInspectable **notifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING appId,
                                                              IInspectable **notifier) = 0;
};
struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IInspectable *toast) = 0;
};
struct IToastFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IInspectable *content,
                                                            IInspectable **toast) = 0;
};
// The methods before add_Activated are not called here; they are declared to hold their places, so
// that add_Activated lands in slot 11.
struct IToastNotification : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Content(IInspectable **) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(IUnknown *) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ExpirationTime(IUnknown **) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Dismissed(IUnknown *, EventToken *) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Dismissed(EventToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Activated(IUnknown *handler, EventToken *token) = 0;
};
struct IToastNotification2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Tag(HSTRING) = 0;
};
struct IXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};
constexpr GUID kToastManagerStatics = {
    0x50AC103F, 0xD235, 0x4598, {0xBB, 0xEF, 0x98, 0xFE, 0x4D, 0x1A, 0x3A, 0xD4}};
constexpr GUID kToastFactory = {
    0x04124B20, 0x82C6, 0x4229, {0xB1, 0x09, 0xFD, 0x9E, 0xD4, 0x66, 0x2B, 0x53}};
constexpr GUID kToastNotification2 = {
    0x9DFB9FD1, 0x143A, 0x490E, {0x90, 0xBF, 0xB9, 0xFB, 0xA7, 0x13, 0x2D, 0xE7}};
constexpr GUID kXmlDocumentIO = {
    0x6CD0E74E, 0xEE65, 0x4489, {0x9E, 0xBF, 0xCA, 0x43, 0xE8, 0x7B, 0xA6, 0x37}};
constexpr GUID kXmlDocument = {
    0xF7F3A506, 0x1E87, 0x42D6, {0xBC, 0xFB, 0xB8, 0xC8, 0x09, 0xFA, 0x54, 0x94}};
// TypedEventHandler<ToastNotification, Object>
constexpr GUID kActivatedHandler = {
    0xAB54DE2D, 0x97D9, 0x5528, {0xB6, 0xAD, 0x10, 0x5A, 0xFE, 0x15, 0x65, 0x30}};
constexpr GUID kAgileObject = {
    0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
constexpr PROPERTYKEY kAppUserModelId = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

// Owns one COM reference and releases it at the end of the scope, which covers the early returns
// below. Fill it through put() only while empty, as put() does not release an earlier pointer, and
// do not copy it, as both copies would release the same reference.
template <typename T>
struct Ref {
  T *p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
  T **put() { return &p; }
  T *operator->() const { return p; }
};

// An HSTRING that lives as long as this object.
struct Text {
  HSTRING value = nullptr;
  // The characters are copied, so a temporary string may be passed. Empty text gives a null
  // HSTRING, which is a valid empty string and may be deleted.
  explicit Text(const std::wstring &text) {
    ::WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &value);
  }
  ~Text() { ::WindowsDeleteString(value); }
};

// The click handler: agile, because the event arrives on a pool thread.
class ActivatedHandler final : public IUnknown {
 public:
  explicit ActivatedHandler(std::function<void()> clicked) : clicked_(std::move(clicked)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override {
    // Answering to the agile id tells COM that the object may be called directly from any thread,
    // without marshalling to the one that created it.
    if (id == IID_IUnknown || id == kActivatedHandler || id == kAgileObject) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the member is gone after the delete.
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  // The delegate's one method, in the slot after IUnknown's.
  virtual HRESULT STDMETHODCALLTYPE Invoke(IInspectable *, IInspectable *) {
    // An exception must not cross the COM boundary into the system's calling thread, so it ends
    // here and the event still counts as handled.
    try {
      if (clicked_) clicked_();
    } catch (...) {
    }
    return S_OK;
  }

 private:
  // Starts at one for the creator, who must call Release() once after handing the object on.
  std::atomic<ULONG> count_{1};
  std::function<void()> clicked_;
};

// Lets titles and bodies appear as plain text in the markup: "A & <b>" becomes "A &amp;
// &lt;b&gt;", so the text cannot add elements or make the document unreadable. The "continue" in
// the default case moves on to the next character, dropping the control character.
void appendEscaped(std::wstring &xml, const std::wstring &text) {
  for (const wchar_t c : text) {
    switch (c) {
      case L'&':
        xml += L"&amp;";
        break;
      case L'<':
        xml += L"&lt;";
        break;
      case L'>':
        xml += L"&gt;";
        break;
      case L'"':
        xml += L"&quot;";
        break;
      case L'\'':
        xml += L"&apos;";
        break;
      default:
        // Control characters other than tab and line breaks are not allowed in XML.
        if (c < 0x20 && c != L'\t' && c != L'\n' && c != L'\r') continue;
        xml += c;
    }
  }
}

}  // namespace

// Takes a reference of its own, so the caller still releases its own. With a limit of 2, keeping
// A, B and then C releases A and leaves B and C. Null, or a limit of zero, keeps nothing.
void KeptToasts::keep(IUnknown *toast) {
  if (!toast || limit_ == 0) return;
  toast->AddRef();
  kept_.push_back(toast);
  while (kept_.size() > limit_) {
    kept_.front()->Release();
    kept_.pop_front();
  }
}

void KeptToasts::clear() {
  // Released one by one from a list already emptied: a release that ends up here again
  // finds nothing left to release twice.
  std::deque<IUnknown *> gone;
  gone.swap(kept_);
  for (IUnknown *toast : gone) toast->Release();
}

WindowsToasts::WindowsToasts() = default;

WindowsToasts::~WindowsToasts() {
  // The kept toasts go before the notifier that showed them.
  recent_.clear();
  if (notifier_) notifier_->Release();
}

std::wstring WindowsToasts::shortcutPath(const std::wstring &appName) {
  PWSTR programs = nullptr;
  std::wstring path;
  // The flag creates the Programs folder if it does not exist. On failure the path stays empty,
  // which ensureShortcut() reports as an error.
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Programs, KF_FLAG_CREATE, nullptr, &programs))) {
    path = std::wstring(programs) + L"\\" + appName + L".lnk";
  }
  ::CoTaskMemFree(programs);
  return path;
}

// Covers three cases: a shortcut that already carries the id is left untouched, one without it or
// with another gets only the id changed, and an absent one is created with target and working
// directory.
std::string WindowsToasts::ensureShortcut(const std::wstring &path, const std::wstring &target,
                                          const std::wstring &appId) {
  if (path.empty()) return "the Start menu folder is unknown";
  const bool exists = ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  Ref<IShellLinkW> link;
  HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IShellLinkW, reinterpret_cast<void **>(link.put()));
  if (FAILED(result)) return failure("creating the shortcut", result);
  Ref<IPersistFile> file;
  result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(file.put()));
  if (FAILED(result)) return failure("the shortcut's file", result);
  if (exists) {
    // Loading first keeps the target and other settings of the existing shortcut, because Save()
    // below writes the whole link again.
    result = file->Load(path.c_str(), STGM_READWRITE);
    if (FAILED(result)) return failure("reading the existing shortcut", result);
  } else {
    link->SetPath(target.c_str());
    const size_t slash = target.find_last_of(L'\\');
    // For "C:\Apps\H.exe" the working directory becomes "C:\Apps".
    if (slash != std::wstring::npos) link->SetWorkingDirectory(target.substr(0, slash).c_str());
  }
  Ref<IPropertyStore> properties;
  result = link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void **>(properties.put()));
  if (FAILED(result)) return failure("the shortcut's properties", result);
  if (exists) {
    PROPVARIANT stored;
    ::PropVariantInit(&stored);
    // A property that is not set can be read successfully as an empty variant, so the type is
    // checked before the string pointer is used.
    const bool carriesId = SUCCEEDED(properties->GetValue(kAppUserModelId, &stored)) &&
                           stored.vt == VT_LPWSTR && stored.pwszVal && appId == stored.pwszVal;
    ::PropVariantClear(&stored);
    if (carriesId) return {};
  }
  PROPVARIANT id;
  result = ::InitPropVariantFromString(appId.c_str(), &id);
  if (FAILED(result)) return failure("the application id", result);
  result = properties->SetValue(kAppUserModelId, id);
  ::PropVariantClear(&id);
  // Commit() only brings the property into the link object; the file on disk changes with Save(),
  // so the order matters.
  if (SUCCEEDED(result)) result = properties->Commit();
  if (FAILED(result)) return failure("setting the shortcut's application id", result);
  result = file->Save(path.c_str(), TRUE);
  if (FAILED(result)) return failure("saving the shortcut", result);
  return {};
}

// The first text element is shown as the toast's heading and the second below it, so title and
// body must stay in this order.
std::wstring WindowsToasts::toastXml(const std::string &title, const std::string &body) {
  std::wstring xml = L"<toast><visual><binding template=\"ToastGeneric\"><text>";
  appendEscaped(xml, widen(title));
  xml += L"</text><text>";
  appendEscaped(xml, widen(body));
  xml += L"</text></binding></visual></toast>";
  return xml;
}

std::string WindowsToasts::init(const std::wstring &appName) {
  if (ready()) return {};
  // The process, the shortcut and the notifier must all use the same id, by which Windows ties a
  // desktop program's toasts to its Start menu entry.
  HRESULT result = ::SetCurrentProcessExplicitAppUserModelID(kAppId);
  if (FAILED(result)) return failure("setting the application id", result);
  const std::string shortcut =
      ensureShortcut(shortcutPath(appName), currentExecutablePath(), kAppId);
  if (!shortcut.empty()) return shortcut;

  const Text managerClass(L"Windows.UI.Notifications.ToastNotificationManager");
  Ref<IToastManagerStatics> manager;
  result = ::RoGetActivationFactory(managerClass.value, kToastManagerStatics,
                                    reinterpret_cast<void **>(manager.put()));
  if (FAILED(result)) return failure("the toast notification manager", result);
  const Text appId(kAppId);
  IInspectable *notifier = nullptr;
  result = manager->CreateToastNotifierWithId(appId.value, &notifier);
  if (FAILED(result) || !notifier) return failure("the toast notifier", result);
  // Set as the last step, so after a failed init() show() still refuses. The reference from the
  // call is held until the destructor.
  notifier_ = notifier;
  return {};
}

std::string WindowsToasts::show(const std::string &tag, const std::string &title,
                                const std::string &body, std::function<void()> clicked) {
  if (!notifier_) return "toasts are not set up";
  const Text documentClass(L"Windows.Data.Xml.Dom.XmlDocument");
  Ref<IInspectable> document;
  HRESULT result = ::RoActivateInstance(documentClass.value, document.put());
  if (FAILED(result)) return failure("the toast's XML document", result);
  Ref<IXmlDocumentIO> loader;
  result = document->QueryInterface(kXmlDocumentIO, reinterpret_cast<void **>(loader.put()));
  // Loading is tried only if the interface was found; the check below reports either failure.
  if (SUCCEEDED(result)) {
    const Text xml(toastXml(title, body));
    result = loader->LoadXml(xml.value);
  }
  if (FAILED(result)) return failure("loading the toast's XML", result);
  Ref<IInspectable> content;
  // Each interface has its own virtual table, so the factory must be given the document's XML
  // interface and not the pointer that activation returned.
  result = document->QueryInterface(kXmlDocument, reinterpret_cast<void **>(content.put()));
  if (FAILED(result)) return failure("the toast's content", result);

  const Text toastClass(L"Windows.UI.Notifications.ToastNotification");
  Ref<IToastFactory> factory;
  result = ::RoGetActivationFactory(toastClass.value, kToastFactory,
                                    reinterpret_cast<void **>(factory.put()));
  if (FAILED(result)) return failure("the toast factory", result);
  IInspectable *toast = nullptr;
  result = factory->CreateToastNotification(content.p, &toast);
  if (FAILED(result) || !toast) return failure("creating the toast", result);
  // Takes over the creation reference, so each return from here on releases the toast.
  Ref<IInspectable> owned{toast};

  Ref<IToastNotification2> tagged;
  // The tag is optional: if the interface is absent or the tag is refused, the toast is still
  // shown. The tag is cut to 64 bytes; a 36-character id passes whole.
  if (SUCCEEDED(
          toast->QueryInterface(kToastNotification2, reinterpret_cast<void **>(tagged.put())))) {
    const Text tagText(widen(tag.substr(0, 64)));
    tagged->put_Tag(tagText.value);
  }
  auto *handler = new ActivatedHandler(std::move(clicked));
  EventToken token{};
  // The factory already returns the notification interface, merely declared here as IInspectable,
  // so a cast is enough. The handler is attached before Show() so that an early click is not lost.
  result = reinterpret_cast<IToastNotification *>(toast)->add_Activated(handler, &token);
  // Drops the creator's reference. After a successful registration the toast holds its own; after
  // a failed one this deletes the handler.
  handler->Release();
  if (FAILED(result)) return failure("the toast's click handler", result);
  result = reinterpret_cast<IToastNotifier *>(notifier_)->Show(toast);
  if (FAILED(result)) return failure("showing the toast", result);

  // Only toasts that were shown are kept. This second reference keeps the toast and its click
  // handler alive after "owned" lets go, until newer toasts push it out or the list is cleared.
  recent_.keep(toast);
  return {};
}

}  // namespace hv::win
