/*
 * Implements the request side of the exchange: it splits multipart/form-data bodies into views,
 * and reads headers, query values, form parts and cookies, with header names compared without
 * case. It also builds JSON and text answers. It hands a deferred answer between the side that
 * completes it and the side that waits for it. DeferredAnswer keeps the stored callback or the
 * stored response under its mutex, and whichever side arrives second runs the callback outside the
 * lock.
 */
#include "backend/api/request.hpp"

#include <algorithm>

#include "backend/core/ascii.hpp"
#include "backend/core/decimal_json.hpp"

namespace tikro::api {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && core::ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// The value of `name=` among the `;`-separated parameters of a header value,
// without its quotes; nullopt when it is not there.
std::optional<std::string> header_parameter(std::string_view value, std::string_view name) {
  // Starts after the first ';', so the media type or disposition itself is never read as a
  // parameter. Each round reads one key=value, quoted or bare, and looks for the next ';' only
  // after the value, so a quoted ';' does not split. Trace for `form-data; name="a;b";
  // filename=x`: name gives "a;b", and the scan resumes after the closing quote at "; filename=x".
  std::size_t at = value.find(';');
  while (at != std::string_view::npos) {
    std::string_view rest = core::trim_ows(value.substr(at + 1));
    std::size_t next = std::string_view::npos;
    std::string_view item;
    if (!rest.empty() && rest.find('=') != std::string_view::npos) {
      std::size_t eq = rest.find('=');
      std::string_view key = core::trim_ows(rest.substr(0, eq));
      std::string_view tail = core::trim_ows(rest.substr(eq + 1));
      std::string found;
      std::size_t used = 0;
      if (!tail.empty() && tail.front() == '"') {
        std::size_t i = 1;
        for (; i < tail.size() && tail[i] != '"'; ++i) {
          // A backslash makes the next character literal, and that character is kept without the
          // backslash. An unclosed quote takes the rest of the value.
          if (tail[i] == '\\' && i + 1 < tail.size()) ++i;
          found += tail[i];
        }
        used = std::min(i + 1, tail.size());
      } else {
        used = std::min(tail.find(';'), tail.size());
        found = std::string(core::trim_ows(tail.substr(0, used)));
      }
      if (core::ascii_iequals(key, name)) return found;
      item = tail.substr(used);
      std::size_t semicolon = item.find(';');
      // `item` and `rest` are views into `value`, so the pointer difference turns them back into
      // an offset from which the next round starts.
      if (semicolon != std::string_view::npos) next = static_cast<std::size_t>(item.data() + semicolon - value.data());
    } else {
      // A parameter without '=' is skipped up to the next ';'.
      std::size_t semicolon = rest.find(';');
      if (semicolon != std::string_view::npos) next = static_cast<std::size_t>(rest.data() + semicolon - value.data());
    }
    at = next;
  }
  return std::nullopt;
}

}  // namespace

// Refuses other content types and boundaries that are empty or longer than 200 characters. The
// first delimiter may open the body or follow a CRLF after a preamble. Each part ends at CRLF plus
// the delimiter, and the list ends at a delimiter followed by "--". Any break in that shape
// returns an empty result, not the parts read so far.
std::vector<FormPart> parse_form_parts(std::string_view content_type, std::string_view body) {
  if (!starts_with_ignoring_case(core::trim_ows(content_type), "multipart/form-data")) return {};
  auto boundary = header_parameter(content_type, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 200) return {};
  const std::string delimiter = "--" + *boundary;
  const std::string next_delimiter = "\r\n" + delimiter;

  std::vector<FormPart> parts;
  // rfind with position 0 matches only a delimiter at the very start of the body.
  std::size_t at = body.rfind(delimiter, 0) == 0 ? 0 : body.find(next_delimiter);
  if (at == std::string_view::npos) return {};
  // `at` now points just past the first delimiter, where "--" or CRLF must follow.
  at = body.find(delimiter, at) + delimiter.size();
  while (true) {
    if (body.substr(at, 2) == "--") return parts;  // the closing delimiter
    if (body.substr(at, 2) != "\r\n") return {};
    at += 2;
    std::size_t head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string_view::npos) return {};
    FormPart part;
    std::string_view head = body.substr(at, head_end - at);
    // Lines without a colon are ignored. Only Content-Disposition and Content-Type are read, and a
    // repeated header overwrites the earlier one.
    while (!head.empty()) {
      std::size_t eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view field = core::trim_ows(line.substr(0, colon));
      std::string_view value = core::trim_ows(line.substr(colon + 1));
      if (core::ascii_iequals(field, "Content-Disposition")) {
        // A missing name or filename parameter leaves an empty string.
        part.name = header_parameter(value, "name").value_or("");
        part.filename = header_parameter(value, "filename").value_or("");
      } else if (core::ascii_iequals(field, "Content-Type")) {
        part.content_type = std::string(value);
      }
    }
    std::size_t content_start = head_end + 4;
    // The content stops before the CRLF that precedes the next delimiter, so that CRLF is not part
    // of it.
    std::size_t content_end = body.find(next_delimiter, content_start);
    if (content_end == std::string_view::npos) return {};
    part.content = body.substr(content_start, content_end - content_start);
    parts.push_back(std::move(part));
    at = content_end + next_delimiter.size();
  }
}

// Compares byte by byte after ASCII lowering, so "content-type" and "Content-Type" are the same
// key, and a shorter prefix sorts first.
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return core::ascii_lower(x) < core::ascii_lower(y); });
}

// An absent header reads as an empty string, the same as a header sent empty; has_header tells the
// two apart.
std::string HttpRequest::header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

bool HttpRequest::has_header(std::string_view name) const { return headers.find(name) != headers.end(); }

std::optional<std::string> HttpRequest::query_value(std::string_view name) const {
  auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

// Returns the first part with that name; the pointer is into form_parts and lives as long as the
// request.
const FormPart* HttpRequest::form_part(std::string_view name) const {
  for (const FormPart& part : form_parts) {
    if (part.name == name) return &part;
  }
  return nullptr;
}

// Reads every Cookie header and splits it on ';'. The first pair whose trimmed name matches
// exactly, with case, wins. Double quotes around its value are removed.
std::optional<std::string> HttpRequest::cookie(std::string_view name) const {
  auto [first, last] = headers.equal_range("Cookie");
  for (auto it = first; it != last; ++it) {
    std::string_view rest = it->second;
    while (!rest.empty()) {
      auto semicolon = rest.find(';');
      std::string_view pair = core::trim_ows(rest.substr(0, semicolon));
      rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
      auto equals = pair.find('=');
      if (equals == std::string_view::npos) continue;
      if (core::trim_ows(pair.substr(0, equals)) != name) continue;
      std::string_view value = core::trim_ows(pair.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
  }
  return std::nullopt;
}

HttpResponse HttpResponse::json(const nlohmann::json& value, int status) {
  HttpResponse response;
  response.status = status;
  response.content_type = "application/json";
  response.body = core::dump_json(value, core::JsonUtf8Handling::replace);
  return response;
}

HttpResponse HttpResponse::text(std::string body, int status, std::string content_type) {
  HttpResponse response;
  response.status = status;
  response.content_type = std::move(content_type);
  response.body = std::move(body);
  return response;
}

HttpResponse HttpResponse::detail(int status, nlohmann::json detail) {
  return json(nlohmann::json{{"detail", std::move(detail)}}, status);
}

// Carries no status or body of its own; the answer comes later through the DeferredAnswer.
HttpResponse HttpResponse::later(std::shared_ptr<DeferredAnswer> answer) {
  HttpResponse response;
  response.deferred = std::move(answer);
  return response;
}

// Only the first completion counts, and later ones are dropped. If nothing waits yet, the response
// is stored for on_complete. Otherwise the waiting callback is moved out and called after the
// mutex is released.
void DeferredAnswer::complete(HttpResponse response) {
  std::function<void(HttpResponse)> then;
  {
    std::lock_guard lock(mutex_);
    if (completed_) return;
    completed_ = true;
    if (!then_) {
      answer_ = std::move(response);
      return;
    }
    then = std::move(then_);
  }
  then(std::move(response));
}

// Stores the callback for a later complete, or, if a response is already stored, takes it and
// calls the callback at once outside the lock. The stored response is cleared, so it is handed out
// only once.
void DeferredAnswer::on_complete(std::function<void(HttpResponse)> then) {
  HttpResponse ready;
  {
    std::lock_guard lock(mutex_);
    if (!answer_) {
      then_ = std::move(then);
      return;
    }
    ready = std::move(*answer_);
    answer_.reset();
  }
  then(std::move(ready));
}

// Appends, so setting a name twice sends it twice; header() then returns the first value.
HttpResponse& HttpResponse::set_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::string HttpResponse::header(std::string_view name) const {
  CaseInsensitiveLess less;
  for (const auto& [key, value] : headers) {
    if (!less(key, name) && !less(name, key)) return value;
  }
  return {};
}

// what() reads only "HTTP <status>"; the detail and headers are kept for the answer.
HttpError::HttpError(int status, nlohmann::json detail, std::vector<std::pair<std::string, std::string>> headers)
    : std::runtime_error("HTTP " + std::to_string(status)),
      status_(status),
      detail_(std::move(detail)),
      headers_(std::move(headers)) {}

bool is_local_peer(std::string_view remote_addr, LocalPeerRule rule) {
  if (remote_addr == "127.0.0.1" || remote_addr == "::1") return true;
  return rule == LocalPeerRule::kLoopbackAddressesOrLocalhost && remote_addr == "localhost";
}

// Statuses not listed here get the generic "Error" text.
std::string_view status_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Error";
  }
}

}  // namespace tikro::api
