/*
 * These tests cover where the program looks for files. data_root and data_path follow
 * TIKRO_DATA_DIR: the folder is made absolute and created. An empty TIKRO_DATA_DIR in a
 * development build falls back to the source tree, which also serves as bundled_root.
 * user_config_folder takes XDG_CONFIG_HOME only when it is absolute, otherwise it uses
 * home/.config. IsolatedEnvironment gives each test its own root, home, config folder and
 * environment.
 */
#include "backend/core/paths.hpp"

#include <gtest/gtest.h>

#include "tests/support/isolated_environment.hpp"
#include "tests/support/program_paths.hpp"

namespace tikro::core {
namespace {

namespace fs = std::filesystem;

TEST(Paths, DataDirFromTheEnvironmentIsCreatedAndUsedForEverything) {
  testing::IsolatedEnvironment iso;
  // Three levels that do not exist yet; data_root must create all of them.
  const fs::path root = iso.root() / "not" / "yet" / "there";
  iso.env().set("TIKRO_DATA_DIR", root.string());
  EXPECT_EQ(data_root(), root);
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_EQ(data_path({"local", "logs", "launcher.log"}), root / "local" / "logs" / "launcher.log");
}

TEST(Paths, RelativeDataDirIsMadeAbsolute) {
  testing::IsolatedEnvironment iso;
  const fs::path before = fs::current_path();
  // The working folder is changed so that the relative value resolves under iso.root(). It is
  // restored right after data_root so the rest of the test binary does not run from the temporary
  // folder.
  fs::current_path(iso.root());
  iso.env().set("TIKRO_DATA_DIR", "rel/data/");
  const fs::path root = data_root();
  fs::current_path(before);
  // The trailing slash of "rel/data/" is dropped from the result.
  EXPECT_EQ(root, iso.root() / "rel" / "data");
  EXPECT_TRUE(fs::is_directory(iso.root() / "rel" / "data"));
}

TEST(Paths, DevelopmentRunUsesTheSourceTreeAsProgramFolderAndDataRoot) {
  testing::IsolatedEnvironment iso;
  // An empty TIKRO_DATA_DIR acts as unset: in a build that is not packaged, the data root becomes
  // the source tree.
  iso.env().set("TIKRO_DATA_DIR", "");
  EXPECT_FALSE(is_packaged_build());
  EXPECT_EQ(bundled_root(), fs::path(::tikro::testing::test_source_dir()));
  EXPECT_EQ(bundled_path({"apps", "pos-desktop", "dist"}), fs::path(::tikro::testing::test_source_dir()) / "apps/pos-desktop/dist");
  EXPECT_EQ(data_root(), fs::path(::tikro::testing::test_source_dir()));
}

TEST(Paths, UserConfigFolderFollowsXdgThenHome) {
  testing::IsolatedEnvironment iso;
  EXPECT_EQ(user_config_folder(), iso.config_dir());
  iso.env().set("XDG_CONFIG_HOME", "relative/is/ignored");
  // A relative XDG_CONFIG_HOME is ignored and the folder falls back to .config under the home
  // folder.
  EXPECT_EQ(user_config_folder(), iso.home() / ".config");
}

}  // namespace
}  // namespace tikro::core
