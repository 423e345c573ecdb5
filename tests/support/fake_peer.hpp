#pragma once
// A scripted outside service on a free loopback port, over plain HTTP or TLS.
// Each test sets the answer of a path; every request is recorded with its
// headers, body, URL-encoded fields and multipart parts in the order they
// arrived. An answer can be held back until the test releases it, to show
// what a caller does when the peer never answers in time.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace tikro::testing {

struct RecordedPart {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::vector<std::pair<std::string, std::string>> query;
  std::string body;                                         // empty for multipart
  std::vector<std::pair<std::string, std::string>> form;    // URL-encoded body, decoded
  std::vector<RecordedPart> parts;                          // multipart body, in order

  std::optional<std::string> header(const std::string& name) const;  // any letter case
  const RecordedPart* part(const std::string& name) const;
};

struct PeerAnswer {
  PeerAnswer(int status = 200, std::string body = "", std::string content_type = "application/json",
             std::vector<std::pair<std::string, std::string>> headers = {}, bool hold = false)
      : status(status), body(std::move(body)), content_type(std::move(content_type)), headers(std::move(headers)),
        hold(hold) {}

  int status;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  bool hold;  // wait until release_held() or the end of the peer
};

class FakePeer {
 public:
  struct Tls {
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
  };

  explicit FakePeer(std::optional<Tls> tls = std::nullopt);
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}" or "https://127.0.0.1:{port}".
  std::string base_url() const;
  // The same with the host name "localhost".
  std::string localhost_url() const;

  // The answer to every method on `path` (exact, without query). Paths
  // without an answer get 404 with {"detail": "not_found"}.
  void answer(const std::string& path, PeerAnswer answer);
  // The answer to every method on `path` made from the request itself (an
  // answer that repeats a request's member); it wins over answer().
  void answer_with(const std::string& path, std::function<PeerAnswer(const RecordedRequest&)> respond);
  // Lets every held answer go; answers are not held from then on.
  void release_held();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;

 private:
  PeerAnswer record_and_answer(RecordedRequest request);

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool releasing_ = false;
  std::map<std::string, PeerAnswer> answers_;
  std::map<std::string, std::function<PeerAnswer(const RecordedRequest&)>> responders_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace tikro::testing
