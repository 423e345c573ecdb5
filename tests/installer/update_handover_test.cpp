// An update from a stand-in HTTPS manifest server: download with its digest,
// verification, the ZIP's rules, and the hand-over to a real Setup program
// that installs the new version for a throw-away user.
#include <gtest/gtest.h>
#include <zip.h>

#include <nlohmann/json.hpp>

#include "backend/core/digest.hpp"
#include "backend/core/encoding.hpp"
#include "backend/core/http_client.hpp"
#include "backend/core/process.hpp"
#include "backend/core/read_file.hpp"
#include "backend/services/update_service.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/installer_user.hpp"
#include "tests/support/program_paths.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_tls.hpp"

namespace tikro::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One archive entry. The name is the full path inside the ZIP, and executable selects the Unix
// mode stored for it.
struct ZipMember {
  std::string name;
  std::string content;
  bool executable = false;
};

// Builds the archive at work/package.zip and returns its bytes. Every call reuses that one path,
// so callers keep the returned string rather than the file.
std::string zip_of(const std::vector<ZipMember>& members, const fs::path& work) {
  const fs::path file = work / "package.zip";
  // Removes any archive left from an earlier call. ZIP_TRUNCATE also starts from an empty archive.
  fs::remove(file);
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto& member : members) {
    // With freep set to 0, libzip does not own the buffer and reads it at zip_close. The members
    // vector outlives that call, so the data is still valid then.
    zip_source_t* source = zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
    // Names are passed through unchanged, including the "..\\" and absolute names that the failure
    // cases depend on.
    const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0) << member.name;
    // Large programs are stored, not compressed: the test stays quick.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    // ZIP keeps the Unix mode in the upper 16 bits of the external attributes. 0100755 is a
    // regular file with rwxr-xr-x, and 0100644 is rw-r--r--.
    const zip_uint32_t mode = (member.executable ? 0100755u : 0100644u) << 16;
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode);
  }
  // The archive is written to disk only at zip_close, which returns 0 on success.
  EXPECT_EQ(zip_close(archive), 0);
  // value() throws if the archive could not be read back.
  return core::read_file(file).value();
}

std::string sha_hex(const std::string& bytes) { return core::hex_encode(core::sha256(bytes)); }

class UpdateHandover : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: work_ first, then authority_ writing into it,
  // then peer_ serving TLS with a certificate from that authority.
  UpdateHandover()
      : authority_(work_.path()),
        peer_(FakePeer::Tls{authority_.issue("peer").cert_file, authority_.issue("peer").key_file}) {}

  // The published manifest for an installer (installer mode).
  void publish_installer(const std::string& version, const std::string& path, const std::string& body,
                         std::optional<std::string> sha = std::nullopt) {
    // The installer body is served under /files/<path>, which matches the URL written into the
    // manifest below.
    peer_.answer("/files/" + path, PeerAnswer(200, body, "application/octet-stream"));
    // The sha256 field defaults to the body's real digest, and passing another value makes
    // verification fail. The size is always the body's length.
    json manifest{{"version", version},
                  {"installer",
                   {{"path", path},
                    {"url", peer_.base_url() + "/files/" + path},
                    {"sha256", sha.value_or(sha_hex(body))},
                    {"size", body.size()}}}};
    // Publishing again replaces the /update.json answer, so the last call decides what the service
    // sees.
    peer_.answer("/update.json", PeerAnswer(200, manifest.dump()));
  }

  std::unique_ptr<services::UpdateService> service(const fs::path& data, const fs::path& program, bool installed) {
    // The fields are the data folder, the program folder, the manifest URL and the running version
    // "0.1.0". The HTTP client trusts the test authority's CA file, so TLS to peer_ succeeds.
    services::UpdateServiceConfig config{data, program, peer_.base_url() + "/update.json", "0.1.0",
                                         std::make_shared<core::CurlHttpClient>(
                                             core::CurlHttpClientOptions{authority_.ca_file()})};
    // The flag tells the service whether a program is installed in the program folder. The tests
    // set it per case.
    config.program_installed = installed;
    return std::make_unique<services::UpdateService>(std::move(config));
  }

  // A ZIP holding a Setup program tree: the given Setup file and a payload
  // whose program is `script`.
  std::string setup_zip(const std::string& version, const std::string& setup, const std::string& script) {
    // The layout is Setup-<version>/ holding the executable Setup file, plus payload/ with the
    // executable program and a plain version.json naming the version.
    return zip_of({{"TIKRO-Brio-Setup-" + version + "/TIKRO-Brio-Setup-" + version, setup, true},
                   {"TIKRO-Brio-Setup-" + version + "/payload/TIKRO-Brio", script, true},
                   {"TIKRO-Brio-Setup-" + version + "/payload/version.json", "{\"version\": \"" + version + "\"}"}},
                  work_.path());
  }

  TempDir work_{"tikro-update"};
  TestCertificateAuthority authority_;
  FakePeer peer_;
};

TEST_F(UpdateHandover, InstallerFromTheManifestInstallsTheNewVersion) {
  InstallerUser user;
  // Both program scripts write their own version into started.txt, so its content shows which
  // program was started.
  const fs::path started = user.home() / "started.txt";
  const std::string old_program = "#!/bin/sh\necho 0.1.0 > '" + started.string() + "'\n";
  const std::string new_program = "#!/bin/sh\necho 0.2.0 > '" + started.string() + "'\n";
  user.set_payload_script(old_program, "0.1.0");
  // A quiet first install of 0.1.0 creates the folder and entry that the update will replace.
  ASSERT_EQ(user.run_setup({"--quiet", "--no-launch"}).exit_code, 0);
  const fs::path installed = user.default_folder();

  // The Setup program started by the hand-over runs for this user.
  EnvGuard env("HOME", user.home().string());
  env.set("TMPDIR", user.temp().string());
  env.unset("XDG_DATA_HOME");
  env.unset("LOCALAPPDATA");
  env.unset("DISPLAY");
  env.unset("WAYLAND_DISPLAY");
  // Without its debugging sections the program travels faster; it is the same program.
  const fs::path setup = work_ / "setup";
  // hidden_run returns the exit status, and only 0 means the stripped copy exists.
  ASSERT_EQ(core::hidden_run({"objcopy", "--strip-debug", setup_exe(), setup.string()}), 0);
  // The archive carries the real Setup program together with the 0.2.0 script as its payload.
  const std::string zip = setup_zip("0.2.0", core::read_file(setup).value(), new_program);
  publish_installer("0.2.0", "TIKRO-Brio-Setup-0.2.0.zip", zip);

  const fs::path data = user.data_folder();
  auto updates = service(data, installed, true);
  // start_apply returns at once, while the download is still in progress.
  auto status = updates->start_apply();
  EXPECT_TRUE(status.applying);
  EXPECT_EQ(status.stage, "downloading");
  // Blocks until the background download and verification have finished.
  updates->wait_for_download();

  auto done = updates->check(false);
  EXPECT_EQ(done.stage, "restart_required");
  EXPECT_FALSE(done.applying);
  EXPECT_EQ(done.progress_percent, 100);
  // The byte count covers the whole archive, so it equals the ZIP's length.
  EXPECT_EQ(done.downloaded_bytes, static_cast<std::int64_t>(zip.size()));
  EXPECT_FALSE(done.error.has_value()) << *done.error;
  // The same stage and byte count are also written to status.json under the data folder.
  auto file = json::parse(core::read_file(data / "local/updates/status.json").value());
  EXPECT_EQ(file["stage"], "restart_required");
  EXPECT_EQ(file["downloaded_bytes"], zip.size());

  // The Setup program installs over the running program's folder and starts it.
  ASSERT_TRUE(eventually([&] { return core::read_file(started).value_or("") == "0.2.0\n"; }, std::chrono::seconds(60)));
  EXPECT_EQ(core::read_file(installed / "TIKRO-Brio"), new_program);
  // The entry file must now carry the new version line.
  EXPECT_NE(core::read_file(user.entry_file()).value_or("").find("DisplayVersion=0.2.0\n"), std::string::npos);
  // Exactly one download request: nothing was fetched twice.
  EXPECT_EQ(peer_.requests_to("/files/TIKRO-Brio-Setup-0.2.0.zip").size(), 1u);
}

TEST_F(UpdateHandover, DownloadFailuresAreReportedAndStartNothing) {
  // The script creates "ran" beside itself, so any run leaves a file in the folder it was
  // extracted to.
  const std::string marker_script = "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n";
  struct Case {
    const char* name;
    std::vector<ZipMember> members;
    bool wrong_digest;
    std::string error;
  };
  // The cases are a digest that does not match, a name that climbs out through a backslash, an
  // absolute name, and an archive with no Setup program at its top level.
  const Case cases[] = {
      {"digest of another file", {{"TIKRO-Brio-Setup-0.2.0", marker_script, true}}, true,
       "update_installer_verification_failed"},
      {"member climbing out with a backslash", {{"..\\TIKRO-Brio-Setup-0.2.0", marker_script, true}}, false,
       "update_installer_zip_path_invalid"},
      {"absolute member", {{"/tmp/TIKRO-Brio-Setup-0.2.0", marker_script, true}}, false,
       "update_installer_zip_path_invalid"},
      {"no Setup program", {{"payload/TIKRO-Brio", marker_script, true}}, false, "update_installer_zip_missing_exe"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh data folder, so state from the previous case cannot carry over.
    TempDir data("tikro-update");
    const std::string zip = zip_of(c.members, work_.path());
    publish_installer("0.2.0", "TIKRO-Brio-Setup-0.2.0.zip", zip,
                      c.wrong_digest ? std::optional<std::string>(sha_hex(zip + "x")) : std::nullopt);
    // With installed set to false, the program folder does not need to exist.
    auto updates = service(data.path(), data / "program", false);
    updates->start_apply();
    updates->wait_for_download();
    auto status = updates->check(false);
    EXPECT_EQ(status.stage, "failed") << c.name;
    EXPECT_FALSE(status.applying) << c.name;
    EXPECT_EQ(status.error.value_or(""), c.error) << c.name;
    // These three checks cover every place a run or an extraction could leave a trace: the
    // extracted folder, /tmp, and the updates folder itself.
    EXPECT_FALSE(fs::exists(data / "local/updates/installers/TIKRO-Brio-Setup-0.2.0/ran")) << c.name;
    EXPECT_FALSE(fs::exists("/tmp/TIKRO-Brio-Setup-0.2.0")) << c.name;
    EXPECT_FALSE(fs::exists(data / "local/updates/TIKRO-Brio-Setup-0.2.0")) << c.name;
  }
}

TEST_F(UpdateHandover, AVerifiedInstallerOnDiskIsNotDownloadedAgain) {
  TempDir data("tikro-update");
  const fs::path ran = data / "ran.txt";
  // The script appends the arguments it received to ran.txt, so the call made by the service can
  // be read back.
  const std::string zip =
      zip_of({{"TIKRO-Brio-Setup-0.2.0", "#!/bin/sh\necho \"$@\" >> '" + ran.string() + "'\n", true}}, work_.path());
  publish_installer("0.2.0", "TIKRO-Brio-Setup-0.2.0.zip", zip);
  // An archive with the manifest's digest is already at the installers path before the service
  // starts.
  write_file(data / "local/updates/installers/TIKRO-Brio-Setup-0.2.0.zip", zip);
  auto updates = service(data.path(), data / "program", true);
  updates->start_apply();
  updates->wait_for_download();
  EXPECT_EQ(updates->check(false).stage, "restart_required");
  // No request reached the file URL, so the copy on disk was used.
  EXPECT_TRUE(peer_.requests_to("/files/TIKRO-Brio-Setup-0.2.0.zip").empty());
  ASSERT_TRUE(eventually([&] { return core::read_file(ran).has_value(); }, std::chrono::seconds(20)));
  // The hand-over passes --quiet and --install-dir with the program folder.
  EXPECT_EQ(core::read_file(ran), "--quiet --install-dir " + (data / "program").string() + "\n");
}

TEST_F(UpdateHandover, SecondStartWhileDownloadingStartsNothing) {
  TempDir data("tikro-update");
  const std::string zip = zip_of({{"TIKRO-Brio-Setup-0.2.0", "#!/bin/sh\n", true}}, work_.path());
  publish_installer("0.2.0", "TIKRO-Brio-Setup-0.2.0.zip", zip);
  // With hold set, the peer keeps this response back until release_held, which keeps the first
  // apply in its downloading stage.
  peer_.answer("/files/TIKRO-Brio-Setup-0.2.0.zip", PeerAnswer(200, zip, "application/zip", {}, /*hold=*/true));
  auto updates = service(data.path(), data / "program", false);
  auto first = updates->start_apply();
  ASSERT_TRUE(first.applying);
  // Waits until the download request has actually arrived, so the second start overlaps with it.
  ASSERT_TRUE(eventually([&] { return peer_.requests_to("/files/TIKRO-Brio-Setup-0.2.0.zip").size() == 1; }));
  auto second = updates->start_apply();
  EXPECT_TRUE(second.applying);
  EXPECT_EQ(second.stage, "downloading");
  // The second start did not fetch the manifest again.
  EXPECT_EQ(peer_.requests_to("/update.json").size(), 1u);
  // Lets the held response go, so the single download can complete.
  peer_.release_held();
  updates->wait_for_download();
  EXPECT_EQ(updates->check(false).stage, "restart_required");
  EXPECT_EQ(peer_.requests_to("/files/TIKRO-Brio-Setup-0.2.0.zip").size(), 1u);
}

TEST_F(UpdateHandover, FileModeStagesVerifiedFilesAndRunsTheUpdateScript) {
  TempDir data("tikro-update");
  const fs::path program = data / "program";
  // The marker file and the copied apply-update.sh make the folder look like an installed program
  // for the update script.
  write_file(program / ".tikro-brio-install", "TIKRO_BRIO_INSTALL_MARKER_V1\n");
  fs::create_directories(program / "scripts");
  fs::copy_file(fs::path(test_source_dir()) / "scripts/apply-update.sh", program / "scripts/apply-update.sh");
  write_file(program / "apps/pos-desktop/dist/index.html", "old");
  const std::string page = "<p>nueva</p>";
  const std::string version_file = "{\"version\": \"0.2.0\"}";
  peer_.answer("/files/index.html", PeerAnswer(200, page, "text/html"));
  peer_.answer("/files/version.json", PeerAnswer(200, version_file));
  // In file mode the manifest lists individual files, each with a path relative to the program
  // folder, a URL, a digest and a size.
  json manifest{{"version", "0.2.0"},
                {"files",
                 {{{"path", "apps/pos-desktop/dist/index.html"},
                   {"url", peer_.base_url() + "/files/index.html"},
                   {"sha256", sha_hex(page)},
                   {"size", page.size()}},
                  {{"path", "version.json"},
                   {"url", peer_.base_url() + "/files/version.json"},
                   {"sha256", sha_hex(version_file)},
                   {"size", version_file.size()}}}}};
  peer_.answer("/update.json", PeerAnswer(200, manifest.dump()));
  // HOME is pointed at the temporary folder while the update script runs.
  EnvGuard env("HOME", data.path().string());
  auto updates = service(data.path(), program, true);
  updates->start_apply();
  updates->wait_for_download();
  auto status = updates->check(false);
  // In file mode the service is still applying when the download ends, because the script installs
  // afterwards.
  EXPECT_EQ(status.stage, "installing");
  EXPECT_TRUE(status.applying);
  // The byte count is the sum of both files: 12 bytes for the page plus 20 for version.json, 32 in
  // all.
  EXPECT_EQ(status.downloaded_bytes, static_cast<std::int64_t>(page.size() + version_file.size()));
  // Verified files are first staged under stage-<version>, keeping their relative paths.
  EXPECT_EQ(core::read_file(data / "local/updates/stage-0.2.0/apps/pos-desktop/dist/index.html"), page);
  // The update script later copies the staged page over the old one.
  EXPECT_TRUE(eventually([&] { return core::read_file(program / "apps/pos-desktop/dist/index.html") == page; },
                         std::chrono::seconds(30)));
  EXPECT_EQ(core::read_file(program / "version.json"), version_file);
}

TEST_F(UpdateHandover, FileModeRefusesAFileWhoseDigestDiffers) {
  TempDir data("tikro-update");
  const std::string page = "<p>nueva</p>";
  // The served body is the page plus "!", 13 bytes, and the manifest digest matches those bytes.
  // Only the declared size, 12 bytes, differs.
  peer_.answer("/files/index.html", PeerAnswer(200, page + "!", "text/html"));
  json manifest{{"version", "0.2.0"},
                {"files",
                 {{{"path", "apps/pos-desktop/dist/index.html"},
                   {"url", peer_.base_url() + "/files/index.html"},
                   {"sha256", sha_hex(page + "!")},
                   {"size", page.size()}}}}};
  peer_.answer("/update.json", PeerAnswer(200, manifest.dump()));
  auto updates = service(data.path(), data / "program", true);
  updates->start_apply();
  updates->wait_for_download();
  auto status = updates->check(false);
  EXPECT_EQ(status.stage, "failed");
  // The error names the rejected file's path after the colon.
  EXPECT_EQ(status.error.value_or(""), "update_file_verification_failed:apps/pos-desktop/dist/index.html");
}

}  // namespace
}  // namespace tikro::testing
