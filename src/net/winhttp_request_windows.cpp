#include "net/winhttp_request_windows.h"

#include <algorithm>

#include "base/win32_text_windows.h"
#include "net/http_errors.h"

namespace ostrune {

void requestState::begin() {
  std::lock_guard lock(mu_);
  done_ = false;
}

void requestState::complete(outcome o) {
  std::lock_guard lock(mu_);
  out_ = o;
  done_ = true;
  changed_.notify_all();
}

void requestState::interrupt() {
  std::lock_guard lock(mu_);
  interrupted_ = true;
  changed_.notify_all();
}

requestState::ending requestState::wait(std::optional<clock::time_point> deadline, outcome& o) {
  std::unique_lock lock(mu_);
  const auto over = [&] { return done_ || interrupted_; };
  if (deadline) {
    if (!changed_.wait_until(lock, *deadline, over)) return ending::deadline;
  } else {
    changed_.wait(lock, over);
  }
  if (interrupted_) return ending::interrupted;
  o = out_;
  return ending::completed;
}

void CALLBACK onRequestStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                              DWORD length) {
  auto* s = reinterpret_cast<requestState*>(context);
  if (!s) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      s->complete({});
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      s->complete({*static_cast<DWORD*>(info), 0});
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      s->complete({length, 0});
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      s->secureFlags = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const DWORD code = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      s->complete({0, code ? code : static_cast<DWORD>(ERROR_WINHTTP_INTERNAL_ERROR)});
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete s;
      break;
    default:
      break;
  }
}

result<requestTarget> crackTarget(std::string_view url) {
  auto wide = toWide(url);
  if (!wide) return fail(wide.error());
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  parts.dwSchemeLength = DWORD(-1);
  if (!WinHttpCrackUrl(wide->c_str(), static_cast<DWORD>(wide->size()), 0, &parts)) {
    return fail(requestError(url, "unsupported or malformed address"));
  }
  requestTarget t;
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  t.port = parts.nPort;
  t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  t.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  extra.erase(std::min(extra.find(L'#'), extra.size()));
  t.path += extra;
  if (t.path.empty() || t.path.front() != L'/') t.path.insert(0, L"/");
  return t;
}

}  // namespace ostrune
