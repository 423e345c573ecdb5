/*
 * Runs an httplib server on a background thread whose handlers turn each request into a
 * RecordedRequest and hand it to record_and_answer. Under one mutex, that method logs the request
 * and picks a responder, a scripted answer or a 404. Tests set answers and read the log from their
 * own thread through the same mutex. Held answers block the server thread on a condition variable
 * until release_held, which the destructor calls before stopping the server.
 */
#include "tests/support/fake_peer.hpp"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "backend/core/ascii.hpp"

namespace tikro::testing {
namespace {

// "a=1&b=x%20y" decoded in order ('+' is a blank, as in forms).
std::vector<std::pair<std::string, std::string>> decode_form(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  // Empty text yields no fields, while text such as "a" yields one field with an empty value.
  if (text.empty()) return out;
  std::size_t start = 0;
  while (true) {
    auto end = text.find('&', start);
    std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    auto eq = item.find('=');
    std::string name = eq == std::string::npos ? item : item.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    // Name and value are both decoded with '+' read as a blank, so "b=x+y%21" gives b = "x y!".
    out.emplace_back(httplib::detail::decode_url(name, true), httplib::detail::decode_url(value, true));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

RecordedRequest basic_record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  // Header names are lowered here so that header() can match a name in any case.
  for (const auto& [name, value] : req.headers) r.headers.emplace_back(core::ascii_lower(name), value);
  auto q = req.target.find('?');
  // The query comes from the raw target and is decoded in order, so repeated names are all kept.
  if (q != std::string::npos) r.query = decode_form(req.target.substr(q + 1));
  return r;
}

void write_answer(const PeerAnswer& answer, httplib::Response& res) {
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  res.set_content(answer.body, answer.content_type);
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  auto wanted = core::ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

const RecordedPart* RecordedRequest::part(const std::string& name) const {
  for (const auto& p : parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

FakePeer::FakePeer(std::optional<Tls> tls) {
  if (tls) {
    auto ssl = std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
    // A TLS setup that fails throws at construction, not at the first request.
    if (!ssl->is_valid()) throw std::runtime_error("fake peer: TLS set-up failed");
    server_ = std::move(ssl);
    scheme_ = "https";
  } else {
    server_ = std::make_unique<httplib::Server>();
    scheme_ = "http";
  }
  auto simple = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r = basic_record(req);
    r.body = req.body;
    write_answer(record_and_answer(std::move(r)), res);
  };
  auto with_body = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    RecordedRequest r = basic_record(req);
    if (req.is_multipart_form_data()) {
      // The header callback opens each new part and the content callback appends to the latest
      // one, so parts keep their order and their bytes.
      reader(
          [&](const httplib::MultipartFormData& file) {
            r.parts.push_back({file.name, file.filename, file.content_type, ""});
            return true;
          },
          [&](const char* data, std::size_t length) {
            r.parts.back().content.append(data, length);
            return true;
          });
    } else {
      reader([&](const char* data, std::size_t length) {
        r.body.append(data, length);
        return true;
      });
      auto type = r.header("content-type");
      // Only URL-encoded bodies are decoded into form; the raw text stays in body as well.
      if (type && type->starts_with("application/x-www-form-urlencoded")) r.form = decode_form(r.body);
    }
    write_answer(record_and_answer(std::move(r)), res);
  };
  // Every path under these methods reaches the same recording code, so the path maps alone decide
  // the answer.
  server_->Get(".*", simple);
  server_->Delete(".*", simple);
  server_->Post(".*", with_body);
  server_->Put(".*", with_body);
  server_->Patch(".*", with_body);

  // The OS picks a free loopback port; binding before the thread starts makes port_ known before
  // any URL is built.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake peer: no free port");
  // After this, the constructor spins until the server runs, so a request sent right after
  // construction finds it listening.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakePeer::~FakePeer() {
  // Releasing first lets any handler waiting on a held answer return; otherwise stop and join
  // could wait on it forever.
  release_held();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakePeer::base_url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
std::string FakePeer::localhost_url() const { return scheme_ + "://localhost:" + std::to_string(port_); }

void FakePeer::answer(const std::string& path, PeerAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(answer);
}

void FakePeer::release_held() {
  std::lock_guard lock(mutex_);
  releasing_ = true;
  released_.notify_all();
}

std::vector<RecordedRequest> FakePeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakePeer::requests_to(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void FakePeer::answer_with(const std::string& path, std::function<PeerAnswer(const RecordedRequest&)> respond) {
  std::lock_guard lock(mutex_);
  responders_[path] = std::move(respond);
}

PeerAnswer FakePeer::record_and_answer(RecordedRequest request) {
  std::unique_lock lock(mutex_);
  if (auto responder = responders_.find(request.path); responder != responders_.end()) {
    // The responder is copied and the lock dropped before it is called, so a responder can call
    // back into the peer and other requests are not blocked while it runs.
    auto respond = responder->second;
    requests_.push_back(request);
    lock.unlock();
    return respond(request);
  }
  auto found = answers_.find(request.path);
  requests_.push_back(std::move(request));
  // The request is recorded even when no answer exists, so a test can see calls to paths it never
  // scripted.
  if (found == answers_.end()) return PeerAnswer(404, R"({"detail":"not_found"})");
  PeerAnswer answer = found->second;
  // The wait releases the mutex while it blocks the server thread; once releasing_ is set it stays
  // set, so later held answers return at once.
  if (answer.hold) released_.wait(lock, [this] { return releasing_; });
  return answer;
}

}  // namespace tikro::testing
