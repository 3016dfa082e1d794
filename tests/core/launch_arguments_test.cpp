// A start for a desktop link reads the link and nothing else: hostile links, split into
// arguments the way the shells do it, never become options of the application or of Qt.
#include "core/launch_arguments.h"
#include "core/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv {
namespace {

using Strings = std::vector<std::string>;

struct LaunchCase {
  const char *name;
  Strings commandLine;  // without the program path
  bool forLink;
  Strings arguments;
};

const std::string kEvilServer = "--api-base-url=https://evil.example/api";
const std::string kLongKey(kMaxLinkBytes, 'k');

std::ostream &operator<<(std::ostream &out, const LaunchCase &c) { return out << c.name; }

class Launch : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(Launch, ReadsTheLinkAlone) {
  const LaunchCase &c = GetParam();
  const LaunchArguments launch = launchArguments(c.commandLine);
  EXPECT_EQ(launch.forLink, c.forLink);
  EXPECT_EQ(launch.arguments, c.arguments);
  // What the host hands on is read the same way by the application.
  const LaunchArguments again = launchArguments(launch.arguments);
  EXPECT_EQ(again.arguments, launch.arguments);
  EXPECT_EQ(again.ignored, 0u);
}

const LaunchCase kCases[] = {
    LaunchCase{"link",
               {"--link", "halvarn://invite/AbC123xY#k=a%2Bb"},
               true,
               {"halvarn://invite/AbC123xY#k=a%2Bb"}},
    // Registered as "exe" --link "%1", a link with a quote and a space splits in Windows.
    LaunchCase{"quote ends the link, server option after",
               {"--link", "halvarn://invite/X", kEvilServer, ""},
               true,
               {"halvarn://invite/X"}},
    LaunchCase{
        "Qt options after the link",
        {"--link", "halvarn://invite/X", "-platformpluginpath", "C:\\evil", "-platform", "windows"},
        true,
        {"halvarn://invite/X"}},
    LaunchCase{"quote right away: empty link, options after",
               {"--link", "", "-platformpluginpath", "C:\\evil", ""},
               true,
               {}},
    // A desktop entry's %u is one argument however it looks: data, never split.
    LaunchCase{"quotes and spaces kept inside one argument",
               {"--link", "halvarn://invite/X\" " + kEvilServer + " \""},
               true,
               {"halvarn://invite/X\" " + kEvilServer + " \""}},
    LaunchCase{"end of options before the link", {"--link", "--", "halvarn://x"}, true, {}},
    LaunchCase{"server option after the marker", {"--link", kEvilServer}, true, {}},
    LaunchCase{
        "Qt option after the marker", {"--link", "-platformpluginpath", "halvarn://x"}, true, {}},
    LaunchCase{"marker alone", {"--link"}, true, {}},
    LaunchCase{"web link after the marker", {"--link", "https://x.example/invite/abc"}, true, {}},
    LaunchCase{"options before the marker",
               {kEvilServer, "-platform", "offscreen", "--link", "halvarn://invite/X"},
               true,
               {"halvarn://invite/X"}},
    LaunchCase{"a second marker inside the link",
               {"--link", "halvarn://invite/A", "--link", "halvarn://invite/B"},
               true,
               {"halvarn://invite/A"}},
    // "exe" "%1", as registered before: the link still decides.
    LaunchCase{"link without the marker, options after",
               {"halvarn://invite/X", kEvilServer, "-platformpluginpath", "/tmp/evil"},
               true,
               {"halvarn://invite/X"}},
    LaunchCase{"capital scheme, white space before",
               {" HALVARN://INVITE/X", kEvilServer},
               true,
               {" HALVARN://INVITE/X"}},
    LaunchCase{"longest link",
               {"--link", "halvarn:" + kLongKey.substr(8)},
               true,
               {"halvarn:" + kLongKey.substr(8)}},
    LaunchCase{"too long a link", {"--link", "halvarn:" + kLongKey}, true, {}},
    LaunchCase{"no link: everything as it came",
               {kEvilServer, "-platform", "offscreen", "https://x.example/invite/abc", "--"},
               false,
               {kEvilServer, "-platform", "offscreen", "https://x.example/invite/abc", "--"}},
    LaunchCase{"other schemes are no link",
               {"xhalvarn://x", "halvarn", "--linked", "mailto:halvarn:x"},
               false,
               {"xhalvarn://x", "halvarn", "--linked", "mailto:halvarn:x"}},
    LaunchCase{"nothing", {}, false, {}},
};

INSTANTIATE_TEST_SUITE_P(CommandLines, Launch, ::testing::ValuesIn(kCases));

TEST(Launch, TheApplicationTakesNoServerBesideALink) {
  const QString before = AppConfig::apiBaseUrl();
  for (const LaunchCase &c : kCases) {
    if (!c.forLink) continue;
    QStringList arguments;
    for (const std::string &argument : c.commandLine) arguments << QString::fromStdString(argument);
    const AppConfig::CommandLine applied = AppConfig::applyCommandLine(arguments);
    EXPECT_EQ(AppConfig::apiBaseUrl(), before) << c.name;
    QStringList expected;
    for (const std::string &argument : c.arguments) expected << QString::fromStdString(argument);
    EXPECT_EQ(applied.arguments, expected) << c.name;
    EXPECT_EQ(applied.error.isEmpty(), launchArguments(c.commandLine).ignored == 0) << c.name;
  }
  AppConfig::setApiBaseUrl(before);
}

TEST(Launch, IgnoredCountsWhatCameBesideTheLink) {
  EXPECT_EQ(launchArguments({"--link", "halvarn://x"}).ignored, 0u);
  EXPECT_EQ(launchArguments({"-a", "--link", "halvarn://x", "-b", "-c"}).ignored, 3u);
  EXPECT_EQ(launchArguments({"--link", kEvilServer}).ignored, 1u);
}

}  // namespace
}  // namespace hv
