// The update check: manifest rules, the 60-second cache in the status file,
// and what a failed check returns. The manifest comes from a scripted
// transport; the clock is set by the test.
#include "backend/services/update_service.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/core/read_file.hpp"
#include "tests/support/fixed_clock.hpp"
#include "tests/support/scripted_http_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::services {
namespace {

using nlohmann::json;

using testing::kTestNow;
// Sixty-four uppercase hex digits make a well-formed digest. The installer test expects it back as
// 64 lowercase 'a', so the service lowercases the hash it accepts.
const std::string kSha(64, 'A');
const std::string kManifestUrl = "https://downloads.example/downloads/tikro-brio/update.json";

// Builds a valid installer-mode manifest. Its path carries the version and ends in .exe, and its
// URL is https. The refusal cases replace one member of this entry at a time, so only the rule
// under test can fail.
json installer_manifest(const std::string& version) {
  return json{{"version", version},
              {"installer",
               {{"path", "TIKRO-Brio-Setup-" + version + ".exe"},
                {"url", "https://downloads.example/TIKRO-Brio-Setup.exe"},
                {"sha256", kSha},
                {"size", 1234}}}};
}

// One valid files-mode entry with an https URL and a 64-digit digest. Tests change only the path
// and the size; the size defaults to 10 bytes.
json file_entry(const std::string& path, std::int64_t size = 10) {
  return json{{"path", path}, {"url", "https://downloads.example/f"}, {"sha256", kSha}, {"size", size}};
}

class UpdateServiceTest : public ::testing::Test {
 protected:
  // The running version 0.1.1011 is what every expectation below compares against. The default URL
  // is the valid https one, and two tests pass a plain-http URL or an empty one to reach the URL
  // refusals.
  UpdateService make_service(std::string manifest_url = kManifestUrl) {
    // Each check here reads anew; sharing reads has its own test.
    return UpdateService(UpdateServiceConfig{dir_.path(), dir_ / "program", manifest_url, "0.1.1011", http_,
                                             std::chrono::steady_clock::duration::zero()});
  }
  // Scripts the transport's next answer as HTTP 200 carrying the manifest's JSON text. Each test
  // publishes before every check that is meant to reach the network.
  void publish(const json& manifest) { http_->push(200, manifest.dump()); }
  // Counts the requests the scripted transport received. This tells a check that went to the
  // network apart from one answered by the stored status.
  std::size_t manifest_reads() const { return http_->requests().size(); }
  // nullopt means no status file exists, which is how a failed check is shown to have written
  // nothing. A file that is not JSON makes json::parse throw and fails the test.
  std::optional<json> status_file() const {
    auto text = core::read_file(dir_ / "local/updates/status.json");
    if (!text) return std::nullopt;
    return json::parse(*text);
  }

  testing::TempDir dir_;
  // The cache tests move this clock to age the stored status. Every check stamps checked_at with
  // its current value in seconds.
  testing::FixedClock clock_{kTestNow};
  // Shared between the fixture and each service, so the fixture can read the log of requests the
  // service sent.
  std::shared_ptr<testing::ScriptedHttpClient> http_ = std::make_shared<testing::ScriptedHttpClient>();
};

// The cases show that the title and the stored latest_version follow the published version even
// when it is not newer. Only a manifest that is not public clears both.
TEST_F(UpdateServiceTest, PublishedVersionsAgainstTheRunningOne) {
  struct Case {
    const char* what;
    json manifest;
    bool available;
    bool mandatory;
    std::optional<std::string> latest;
    std::string title;
  };
  // A newer version is mandatory unless the manifest says false explicitly.
  auto optional_false = installer_manifest("0.1.1012");
  optional_false["mandatory"] = false;
  // A higher version marked not public is hidden completely: no latest version, and the up-to-date
  // title.
  auto hidden = installer_manifest("0.2.0");
  hidden["public"] = false;
  auto titled = installer_manifest("0.1.1012");
  titled["title"] = "Nueva version";
  // "0.1.1011-hotfix" compares equal to the running 0.1.1011 because suffixes are ignored, so it
  // is reported but not available. "  0.1.1012 " is trimmed before it is checked.
  const Case cases[] = {
      {"newer, mandatory by default", installer_manifest("0.1.1012"), true, true, "0.1.1012",
       "Actualizacion 0.1.1012 disponible"},
      {"newer, not mandatory", optional_false, true, false, "0.1.1012", "Actualizacion 0.1.1012 disponible"},
      {"same numbers with a suffix", installer_manifest("0.1.1011-hotfix"), false, false, "0.1.1011-hotfix",
       "Actualizacion 0.1.1011-hotfix disponible"},
      {"older", installer_manifest("0.1.1000"), false, false, "0.1.1000", "Actualizacion 0.1.1000 disponible"},
      {"trimmed version", installer_manifest("  0.1.1012 "), true, true, "0.1.1012",
       "Actualizacion 0.1.1012 disponible"},
      {"not public", hidden, false, false, std::nullopt, "TIKRO Brio esta actualizado"},
      {"own title", titled, true, true, "0.1.1012", "Nueva version"},
  };
  // One service serves every case. Each check is forced, so the stored status from the previous
  // case cannot answer it.
  auto service = make_service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish(c.manifest);
    auto status = service.check(true);
    EXPECT_EQ(status.current_version, "0.1.1011");
    EXPECT_EQ(status.update_available, c.available);
    EXPECT_EQ(status.mandatory, c.mandatory);
    EXPECT_EQ(status.latest_version, c.latest);
    EXPECT_EQ(status.title, c.title);
    EXPECT_FALSE(status.error.has_value());
    // No case moves the clock, so every check is stamped with kTestNow seconds.
    EXPECT_EQ(status.checked_at, core::UtcTime(std::chrono::seconds(kTestNow)));
    auto stored = status_file();
    ASSERT_TRUE(stored.has_value());
    // The status file mirrors latest_version, and it is stored as JSON null for the hidden
    // manifest.
    EXPECT_EQ(stored->at("latest_version"), c.latest ? json(*c.latest) : json(nullptr));
  }
}

TEST_F(UpdateServiceTest, InstallerAndFileModesFillTheirEntriesAndDefaults) {
  auto service = make_service();
  // In installer mode, total_bytes is the installer's size, 1234. A restart is required, and a
  // mandatory update gets the default message.
  publish(installer_manifest("0.1.1012"));
  auto installer = service.check(true);
  ASSERT_TRUE(installer.installer.has_value());
  // The uppercase kSha comes back lowercased.
  EXPECT_EQ(installer.installer->sha256, std::string(64, 'a'));
  EXPECT_EQ(installer.total_bytes, 1234);
  EXPECT_TRUE(installer.requires_restart);
  EXPECT_EQ(installer.message, "Debes actualizar TIKRO Brio para continuar.");

  // Files mode. The leading slash is stripped, backslashes become slashes, and names at the top
  // level are accepted. total_bytes is 100 + 20 + 3 + 1000 + 2000 = 3123, and no restart is
  // needed.
  publish(json{{"version", "0.1.1012"},
               {"files", {file_entry("/apps/pos-desktop/dist/index.html", 100), file_entry("version.json", 20),
                          file_entry("backend\\lib\\x.py", 3), file_entry("TIKRO-Brio", 1000),
                          file_entry("tikro-brio-window.so", 2000)}},
               {"message", "Trae mejoras."}});
  auto files = service.check(true);
  EXPECT_FALSE(files.installer.has_value());
  ASSERT_EQ(files.files.size(), 5u);
  EXPECT_EQ(files.files[0].path, "apps/pos-desktop/dist/index.html");
  EXPECT_EQ(files.files[2].path, "backend/lib/x.py");
  EXPECT_EQ(files.files[4].path, "tikro-brio-window.so") << "the program's window module comes with it";
  EXPECT_EQ(files.total_bytes, 3123);
  EXPECT_FALSE(files.requires_restart);
  EXPECT_EQ(files.message, "Trae mejoras.");
}

TEST_F(UpdateServiceTest, InvalidManifestsAreReportedByCode) {
  auto with_installer = [](json entry) {
    return json{{"version", "0.1.1012"}, {"installer", std::move(entry)}};
  };
  auto with_files = [](json files) { return json{{"version", "0.1.1012"}, {"files", std::move(files)}}; };
  // patched copies the valid installer entry and overwrites a single member. Each refusal is then
  // caused by that member alone.
  auto installer = installer_manifest("0.1.1012")["installer"];
  auto patched = [&](const char* member, json value) {
    auto copy = installer;
    copy[member] = std::move(value);
    return with_installer(copy);
  };
  // Each 99,000,000-byte file is under the per-file limit that the 100,000,001-byte case exceeds.
  // Together the eight come to 792,000,000 bytes, which the total limit refuses.
  json many_large = json::array();
  for (int i = 0; i < 8; ++i) many_large.push_back(file_entry("apps/part" + std::to_string(i), 99'000'000));
  struct Case {
    json manifest;
    std::string error;
  };
  // Each case breaks one rule and expects its own code. The version must have three numbers and be
  // a string. The installer must be an object with an .exe path that stays inside. Its URL must be
  // https, its digest 64 hex digits, and its size a number from 1 to 800,000,000. Files must be a
  // non-empty array of objects with relative, non-empty, allowed paths.
  const Case cases[] = {
      {json{{"version", "0.1"}, {"installer", installer}}, "update_manifest_version_invalid"},
      {json{{"installer", installer}}, "update_manifest_version_invalid"},
      {json{{"version", 12}, {"installer", installer}}, "update_manifest_version_invalid"},
      {with_installer("TIKRO-Brio-Setup.exe"), "update_manifest_installer_invalid"},
      {patched("path", "TIKRO-Brio-Setup.msi"), "update_manifest_installer_path_invalid"},
      {patched("path", "../TIKRO-Brio-Setup.exe"), "update_manifest_installer_path_invalid"},
      {patched("url", "http://downloads.example/x.exe"), "update_manifest_installer_metadata_invalid"},
      {patched("url", "ftp://downloads.example/x.exe"), "update_manifest_installer_metadata_invalid"},
      {patched("sha256", "abc"), "update_manifest_installer_metadata_invalid"},
      {patched("sha256", std::string(63, 'a') + "g"), "update_manifest_installer_metadata_invalid"},
      {patched("size", 0), "update_manifest_installer_metadata_invalid"},
      {patched("size", "1234"), "update_manifest_installer_metadata_invalid"},
      {patched("size", 800'000'001), "update_manifest_installer_metadata_invalid"},
      {json{{"version", "0.1.1012"}}, "update_manifest_files_invalid"},
      {with_files(json::array()), "update_manifest_files_invalid"},
      {with_files(json::array({"apps/x"})), "update_manifest_file_invalid"},
      {with_files(json::array({file_entry("apps/../../outside.txt")})), "update_manifest_path_invalid"},
      {with_files(json::array({file_entry("..\\evil.dll")})), "update_manifest_path_invalid"},
      {with_files(json::array({file_entry("C:/Windows/evil.dll")})), "update_manifest_path_invalid"},
      {with_files(json::array({file_entry("///")})), "update_manifest_path_invalid"},
      {with_files(json::array({file_entry("docs/readme.txt")})), "update_manifest_path_not_allowed"},
      {with_files(json::array({file_entry("evil.exe")})), "update_manifest_path_not_allowed"},
      {with_files(json::array({file_entry("apps/big.bin", 100'000'001)})), "update_manifest_file_metadata_invalid"},
      {with_files(many_large), "update_manifest_too_large"},
  };
  auto service = make_service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest.dump());
    publish(c.manifest);
    // Forced, so each case reads its own manifest. A refused manifest still stamps checked_at and
    // leaves update_available false.
    auto status = service.check(true);
    EXPECT_EQ(status.error, c.error);
    EXPECT_FALSE(status.update_available);
    EXPECT_EQ(status.checked_at, core::UtcTime(std::chrono::seconds(kTestNow)));
  }
  // Checked once after all the cases, so none of the refused checks created the file.
  EXPECT_FALSE(status_file().has_value()) << "a failed check writes nothing";
}

TEST_F(UpdateServiceTest, ChecksWithinSixtySecondsReadTheManifestOnceUnlessForced) {
  auto service = make_service();
  publish(installer_manifest("0.1.1012"));
  // No status file exists yet, so this unforced check reads the manifest and stores the result.
  EXPECT_TRUE(service.check(false).update_available);
  // 59 seconds after the stored stamp, the unforced check is answered from the file and the read
  // count stays at 1.
  clock_.set(kTestNow + 59);
  auto cached = service.check(false);
  EXPECT_TRUE(cached.update_available);
  EXPECT_EQ(manifest_reads(), 1u);

  // A forced check ignores the fresh cache and sees 0.1.1013. It is stamped kTestNow + 59.
  publish(installer_manifest("0.1.1013"));
  EXPECT_EQ(service.check(true).latest_version, "0.1.1013");
  EXPECT_EQ(manifest_reads(), 2u);

  // The cache lives in the file, so another process (or a restart) sees it.
  auto restarted = make_service();
  // The stamp is 0 seconds old on the same clock, so the new service answers from the file without
  // a third read.
  EXPECT_EQ(restarted.check(false).latest_version, "0.1.1013");
  EXPECT_EQ(manifest_reads(), 2u);

  // kTestNow + 119 is exactly 60 seconds after the stamp of kTestNow + 59. That age already counts
  // as expired, so the manifest is read again.
  clock_.set(kTestNow + 59 + 60);
  publish(installer_manifest("0.1.1014"));
  EXPECT_EQ(restarted.check(false).latest_version, "0.1.1014");
  EXPECT_EQ(manifest_reads(), 3u);
}

TEST_F(UpdateServiceTest, TheManifestIsAskedForOverHttpsWithoutCaching) {
  // Both URL refusals come back as codes before anything is sent, which the read count of 0
  // confirms.
  auto plain = make_service("http://downloads.example/update.json");
  EXPECT_EQ(plain.check(true).error, "update_url_must_use_https");
  auto unset = make_service("");
  EXPECT_EQ(unset.check(true).error, "update_manifest_not_configured");
  EXPECT_EQ(manifest_reads(), 0u);

  auto service = make_service();
  publish(installer_manifest("0.1.1012"));
  service.check(true);
  // The one real read is a GET to the configured URL. It requires https, follows redirects, times
  // out after 8 seconds, and sends Cache-Control: no-cache as its first header.
  auto request = http_->requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url, kManifestUrl);
  EXPECT_TRUE(request.require_https);
  EXPECT_TRUE(request.follow_redirects);
  EXPECT_EQ(request.timeout, std::chrono::seconds(8));
  EXPECT_EQ(request.headers.at(0), (std::pair<std::string, std::string>{"Cache-Control", "no-cache"}));
}

TEST_F(UpdateServiceTest, AFailedCheckKeepsAKnownMandatoryUpdate) {
  auto service = make_service();
  publish(installer_manifest("0.1.1012"));
  service.check(true);
  auto before = core::read_file(dir_ / "local/updates/status.json");

  // 300 seconds later the cache has expired, so the unforced check goes to the network and meets a
  // timeout.
  clock_.set(kTestNow + 300);
  http_->push_failure(core::HttpFailure::timed_out);
  auto status = service.check(false);
  // With a mandatory update already known, the failure becomes this code while the stored update
  // flags and version are kept. The file stays byte for byte as it was.
  EXPECT_EQ(status.error, "update_check_temporarily_unavailable");
  EXPECT_TRUE(status.update_available);
  EXPECT_TRUE(status.mandatory);
  EXPECT_EQ(status.latest_version, "0.1.1012");
  EXPECT_EQ(core::read_file(dir_ / "local/updates/status.json"), before);
}

TEST_F(UpdateServiceTest, AFailedCheckWithoutAMandatoryUpdateSaysWhatFailed) {
  struct Case {
    std::function<void()> script;
    std::string error_start;
  };
  // No check has succeeded on this service, so no update is known. The error then names the
  // failure: the transport failure, the HTTP status, or a body that is not a JSON object, which
  // includes an array.
  const Case cases[] = {
      {[&] { http_->push_failure(core::HttpFailure::timed_out); }, "http timed_out"},
      {[&] { http_->push(503, "busy"); }, "update manifest answered HTTP 503"},
      {[&] { http_->push(200, "<html>"); }, "update manifest is not a JSON object"},
      {[&] { http_->push(200, "[1]"); }, "update manifest is not a JSON object"},
  };
  auto service = make_service();
  for (const auto& c : cases) {
    c.script();
    auto status = service.check(true);
    ASSERT_TRUE(status.error.has_value());
    // Only the start is compared, so the message may carry more detail after it.
    EXPECT_TRUE(status.error->starts_with(c.error_start)) << *status.error;
    EXPECT_FALSE(status.update_available);
    EXPECT_EQ(status.current_version, "0.1.1011");
    EXPECT_EQ(status.checked_at, core::UtcTime(std::chrono::seconds(kTestNow)));
  }
}

TEST_F(UpdateServiceTest, TheStatusFileHoldsEveryFieldIndentedByTwoSpaces) {
  auto service = make_service();
  auto manifest = installer_manifest("0.1.1012");
  manifest["title"] = "Actualización ñ";
  publish(manifest);
  service.check(true);
  auto text = core::read_file(dir_ / "local/updates/status.json").value();
  // Fields sit on their own lines, indented by two spaces.
  EXPECT_NE(text.find("\n  \"current_version\": \"0.1.1011\""), std::string::npos);
  EXPECT_NE(text.find("Actualización ñ"), std::string::npos) << "non-ASCII written as it is";
  auto stored = json::parse(text);
  for (const char* field : {"current_version", "latest_version", "update_available", "mandatory", "title", "message",
                            "checked_at", "applying", "stage", "progress_percent", "downloaded_bytes", "total_bytes",
                            "error", "requires_restart", "installer", "files"}) {
    EXPECT_TRUE(stored.contains(field)) << field;
  }
  // The list checks that each field is present, and the count of 16 checks that there are no
  // others.
  EXPECT_EQ(stored.size(), 16u);
  // checked_at is stored as a JSON number of seconds, equal to the fixed clock's kTestNow.
  EXPECT_DOUBLE_EQ(stored.at("checked_at").get<double>(), static_cast<double>(kTestNow));
}

TEST_F(UpdateServiceTest, AStoredStatusIsReadBackAgainstTheRunningVersion) {
  auto file = dir_ / "local/updates/status.json";
  std::filesystem::create_directories(file.parent_path());
  // Writes a status stamped 10 seconds ago, so it is inside the cache window. json::update merges
  // each case's fields over these defaults, which claim an older running version and a download in
  // progress.
  auto stored = [&](json fields) {
    json status{{"current_version", "0.1.1000"}, {"latest_version", "0.1.1011"}, {"update_available", true},
                {"mandatory", true}, {"checked_at", kTestNow - 10}, {"stage", "downloading"}, {"applying", true},
                {"progress_percent", 40}, {"downloaded_bytes", 500}, {"error", nullptr}};
    status.update(fields);
    std::ofstream(file) << status.dump();
  };
  auto service = make_service();

  // Installed meanwhile: the stored update is no longer newer; the stale
  // download comes back idle.
  stored(json::object());
  // Answered from the file. current_version is replaced by the running 0.1.1011, and the stored
  // latest 0.1.1011 is compared against it.
  auto status = service.check(false);
  EXPECT_EQ(manifest_reads(), 0u);
  EXPECT_EQ(status.current_version, "0.1.1011");
  EXPECT_FALSE(status.update_available);
  EXPECT_FALSE(status.mandatory);
  EXPECT_FALSE(status.applying);
  EXPECT_EQ(status.stage, "idle");
  EXPECT_EQ(status.progress_percent, 0);
  EXPECT_EQ(status.downloaded_bytes, 0);

  // Still newer: available and mandatory as stored.
  stored({{"latest_version", "0.1.1012"}, {"applying", false}, {"stage", "failed"}, {"error", "update_failed"}});
  status = service.check(false);
  EXPECT_TRUE(status.update_available);
  EXPECT_TRUE(status.mandatory);
  EXPECT_EQ(status.error, "update_failed");
  EXPECT_EQ(manifest_reads(), 0u);

  // Unreadable or unexpected files count as no cache: the manifest is read.
  for (std::string bad : {std::string("{not json"), std::string(R"({"current_version":"0.1.1011","extra":1})"),
                          std::string(R"({"checked_at":"yesterday"})")}) {
    // Each pass overwrites the good status that the previous pass's check stored. Every check
    // therefore meets a bad file: invalid JSON, an unknown field, or a checked_at that is not a
    // number. The 3 reads show that none was used as a cache.
    std::ofstream(file) << bad;
    publish(installer_manifest("0.1.1011"));
    service.check(false);
  }
  EXPECT_EQ(manifest_reads(), 3u);
}

TEST_F(UpdateServiceTest, ACacheStampedInTheFutureIsNotTrusted) {
  auto service = make_service();
  publish(installer_manifest("0.1.1012"));
  service.check(true);
  clock_.set(kTestNow - 3600);  // the PC's clock was set back an hour
  publish(installer_manifest("0.1.1013"));
  // The stored stamp is 3600 seconds ahead of the clock, so its age is negative. Instead of
  // counting as fresh for over an hour, it makes the unforced check read the manifest.
  EXPECT_EQ(service.check(false).latest_version, "0.1.1013");
}

// An upstream that holds every request until released, then answers the
// manifest or throws what it is given.
class HeldUpstream : public core::HttpClient {
 public:
  // Counts the request and wakes wait_for_request before blocking. Once the gate opens, it either
  // throws the given text as std::runtime_error or answers 200 with a 0.1.1012 manifest.
  core::HttpResponse send(const core::HttpRequest&) override {
    std::unique_lock lock(mutex_);
    ++requests_;
    arrived_.notify_all();
    // The wait releases mutex_ while it blocks, so release and requests can still lock it.
    released_.wait(lock, [this] { return open_; });
    if (failure_) throw std::runtime_error(*failure_);
    core::HttpResponse response;
    response.status = 200;
    response.body = installer_manifest("0.1.1012").dump();
    return response;
  }
  // Opens the gate for requests already held and for any later one. The same failure applies to
  // all of them.
  void release(std::optional<std::string> failure = std::nullopt) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
    open_ = true;
    released_.notify_all();
  }
  // Bounded at 5 seconds, so a request that never arrives fails the ASSERT instead of hanging the
  // test.
  bool wait_for_request() {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(5), [this] { return requests_ > 0; });
  }
  int requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Mutable so the const requests() can lock it.
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::condition_variable released_;
  int requests_ = 0;
  bool open_ = false;
  std::optional<std::string> failure_;
};

TEST_F(UpdateServiceTest, ChecksMeanwhileShareOneReadAndAForcedOneWithinAMinuteAnswersIt) {
  auto upstream = std::make_shared<HeldUpstream>();
  // This config leaves out the duration that make_service passes as zero, so the service keeps its
  // default for sharing reads.
  UpdateService service(UpdateServiceConfig{dir_.path(), dir_ / "program", kManifestUrl, "0.1.1011", upstream});
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<UpdateStatus> answers;
  // Five forced checks are started while the upstream holds the first read.
  for (int i = 0; i < 5; ++i) {
    // Returns at once: the read runs on the outbound pool.
    service.check_async(true, [&](const UpdateStatus& status) {
      std::lock_guard lock(mutex);
      answers.push_back(status);
      answered.notify_all();
    });
  }
  // Once the read has reached the upstream, no callback has run yet. They all wait for that one
  // held answer.
  ASSERT_TRUE(upstream->wait_for_request());
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(answers.empty());
  }
  upstream->release();
  {
    std::unique_lock lock(mutex);
    // The bound of 5 seconds keeps a lost callback from hanging the test.
    ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(5), [&] { return answers.size() == 5; }));
  }
  for (const auto& status : answers) EXPECT_EQ(status.latest_version, "0.1.1012");
  // A forced synchronous check right after the shared read returns 0.1.1012 without a second
  // request, so six checks cost one read.
  EXPECT_EQ(service.check(true).latest_version, "0.1.1012");
  EXPECT_EQ(upstream->requests(), 1);
}

TEST_F(UpdateServiceTest, AnUnexpectedFailureIsReportedByCodeWithoutItsText) {
  auto upstream = std::make_shared<HeldUpstream>();
  UpdateService service(UpdateServiceConfig{dir_.path(), dir_ / "program", kManifestUrl, "0.1.1011", upstream});
  // The gate opens before the check, so send throws at once with this text.
  upstream->release("disk full at /home/tienda/secret");
  auto status = service.check(true);
  // The check reports only the generic code. The exception's text is not passed on.
  EXPECT_EQ(status.error, "update_check_failed");
  EXPECT_FALSE(status.update_available);
}

}  // namespace
}  // namespace tikro::services
