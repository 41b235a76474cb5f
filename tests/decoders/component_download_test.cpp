// Install-on-demand components fetched from real FTP servers (pyftpdlib on loopback
// addresses): the FTP client's download with its pieces, progress and cancel, and the install
// step with its two servers, the digest check and the installer run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "core/registry_store.h"
#include "core/settings.h"
#include "decoders/lcomponent.h"
#include "decoders/lfiledigest.h"
#include "decoders/lfiletransferprotocol.h"
#include "tests/decoders/decoders_test_util.h"
#include "tests/decoders/ftp_test_server.h"

namespace kelvane::test {
namespace {

// No server listens on this loopback address: a connection there is refused.
constexpr const char* kRefusingAddress = "127.0.0.9";

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string ComponentKey(const std::string& name) {
  return "Software\\Tessaly\\Components\\" + name;
}

std::string Registered(const std::string& name) {
  std::string path;
  RegistryReadString(LRegistryRoot::kLocalMachine, ComponentKey(name), "Path", path, "");
  return path;
}

// An installer as a component would ship it: registers path with kelvane-tool, and appends
// its own file mode to marker (so the test sees that it ran, and how it was saved).
std::string Installer(const std::string& name, const std::string& path, const std::string& marker) {
  std::string script = "#!/bin/sh\n";
  if (!path.empty()) {
    script += Quote(KELVANE_TOOL_PATH) + " registry set " + Quote("HKLM\\" + ComponentKey(name)) +
              " Path " + Quote(path) + "\n";
  }
  return script + "stat -c %a \"$0\" >> " + Quote(marker) + "\n";
}

// The SHA-256 of bytes as sha256sum computes it.
std::string Sha256Of(const LDecodersScratch& scratch, const std::string& bytes) {
  const std::string file = scratch.Path("digest-input");
  WriteBytes(file, bytes);
  std::string out;
  EXPECT_EQ(RunShell("sha256sum " + Quote(file), &out), 0);
  return out.substr(0, 64);
}

// A folder served as an FTP root, with its "components" folder.
std::string MakeRoot(const LDecodersScratch& scratch, const std::string& name) {
  const std::string root = scratch.Path(name);
  EXPECT_EQ(Shell("mkdir -p " + Quote(root + "/components")), 0);
  return root;
}

struct LRun {
  int result = -1;
  std::vector<std::string> events;
  std::vector<LMessage> messages;
  int progress = 0;
};

LRun RunStep(const std::function<int(LProgressDialog&)>& step,
             std::function<bool(const LScriptedProgressWindow&)> cancel_when = nullptr) {
  LScriptedProgressWindow window;
  if (cancel_when) {
    window.cancel_when = [&window, cancel_when](int) { return cancel_when(window); };
  }
  LRun run;
  run.result = RunInWindow(window, step);
  run.events = window.EventsStartingWith("progress:");
  run.messages = window.messages;
  run.progress = window.progress;
  return run;
}

void UseServers(const std::string& first, const std::string& second, int port) {
  ASSERT_TRUE(SettingsWriteString("Components", "FirstServer", first));
  ASSERT_TRUE(SettingsWriteString("Components", "SecondServer", second));
  ASSERT_TRUE(SettingsWriteInt("Components", "FtpPort", port));
}

// The digest function against sha256sum, for a file larger than its read buffer.
TEST(ComponentDownload, FileDigestIsSha256) {
  LDecodersScratch scratch;
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>((i * 7919) >> 3);
  WriteBytes(scratch.Path("data"), bytes);
  EXPECT_EQ(FileSha256Hex(scratch.Path("data")), Sha256Of(scratch, bytes));
  WriteBytes(scratch.Path("empty"), "");
  EXPECT_EQ(FileSha256Hex(scratch.Path("empty")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(FileSha256Hex(scratch.Path("missing")), "");
}

// The download moves the bar once per 256-byte piece from 10 % to 100 %; a server that does
// not tell the size still delivers the file, the bar at its end after the first piece; an
// empty file gives an empty local file. The local file replaces an older one and is saved
// with mode 0700.
TEST(ComponentDownload, DownloadInPiecesWithProgress) {
  LDecodersScratch scratch;
  const std::string root = MakeRoot(scratch, "root");
  std::string bytes;
  for (int i = 0; i < 2660; ++i) bytes += static_cast<char>(i * 31);
  WriteBytes(root + "/components/file.exe", bytes);
  WriteBytes(root + "/components/empty.exe", "");

  struct Case {
    const char* name;
    bool refuse_size;
    const char* remote;
    int result;
    std::vector<std::string> progress;  // the bar's positions after the first (5 %)
  };
  // 2660 bytes: 11 pieces, each 230.4 / 2660 of the bar; then the round that finds the end.
  const std::vector<std::string> pieces = {
      "progress:10", "progress:18", "progress:27", "progress:35", "progress:44", "progress:53",
      "progress:61", "progress:70", "progress:79", "progress:87", "progress:96", "progress:100"};
  const std::vector<std::string> unknown_size(12, "progress:100");
  std::vector<std::string> jump = unknown_size;
  jump[0] = "progress:10";
  const Case cases[] = {
      {"the size is known", false, "file.exe", 0, pieces},
      {"the server does not answer the size query", true, "file.exe", 0, jump},
      {"an empty file", false, "empty.exe", 0, {"progress:10"}},
      {"no such file", false, "missing.exe", 2, {}},
  };
  for (const bool refuse_size : {false, true}) {
    LFtpTestServer server(scratch.Path(""), {{{"127.0.0.1", root}}, refuse_size});
    ASSERT_GT(server.Port(), 0) << server.Log();
    for (const Case& c : cases) {
      if (c.refuse_size != refuse_size) continue;
      SCOPED_TRACE(c.name);
      const std::string local = scratch.Path("local.exe");
      WriteBytes(local, "an older file of that name");
      ASSERT_EQ(chmod(local.c_str(), 0644), 0);
      const LRun run = RunStep([&](LProgressDialog& process) {
        LFileTransferProtocol ftp(&process);
        if (!ftp.LogOnServer("127.0.0.1", server.Port())) return 9;
        if (!ftp.SetCurrentDirectory("components")) return 8;
        return ProcessFtpDownload(process, ftp, c.remote, local);
      });
      EXPECT_EQ(run.result, c.result);
      ASSERT_FALSE(run.events.empty());
      EXPECT_EQ(run.events.front(), "progress:5");
      EXPECT_EQ(std::vector<std::string>(run.events.begin() + 1, run.events.end()), c.progress);
      if (c.result == 0) {
        EXPECT_EQ(ReadBytes(local), ReadBytes(root + "/components/" + c.remote));
        struct stat st {};
        ASSERT_EQ(stat(local.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
      }
    }
  }
}

// The client refuses what it cannot log on to or change into, and host names that would
// change what the address means.
TEST(ComponentDownload, ClientRefusals) {
  LDecodersScratch scratch;
  const std::string root = MakeRoot(scratch, "root");
  LFtpTestServer server(scratch.Path(""), {{{"127.0.0.1", root}}});
  ASSERT_GT(server.Port(), 0) << server.Log();
  const std::string port = ":" + std::to_string(server.Port());
  LFileTransferProtocol ftp;
  const std::string hosts[] = {kRefusingAddress, "127.0.0.1/components", "anonymous@127.0.0.1",
                               "127.0.0.1" + port, ""};
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(ftp.LogOnServer(host, server.Port()));
    EXPECT_FALSE(ftp.IsLoggedOn());
    EXPECT_FALSE(ftp.SetCurrentDirectory("components"));
  }
  const LRun not_logged_on = RunStep([&](LProgressDialog& process) {
    return ProcessFtpDownload(process, ftp, "file.exe", scratch.Path("local.exe"));
  });
  EXPECT_EQ(not_logged_on.result, 2);

  ASSERT_TRUE(ftp.LogOnServer("127.0.0.1", server.Port()));
  EXPECT_TRUE(ftp.SetCurrentDirectory(""));
  EXPECT_FALSE(ftp.SetCurrentDirectory("no-such-folder"));
  EXPECT_TRUE(ftp.SetCurrentDirectory("components"));
  EXPECT_EQ(ftp.RemotePath("file.exe"), "components/file.exe");
  ftp.Disconnect();
  EXPECT_FALSE(ftp.IsLoggedOn());
}

// Closing the window during a slow transfer ends it at once: 1, the partial file left to the
// caller; the install step then deletes it, runs nothing and shows nothing.
TEST(ComponentDownload, CancelDuringTheDownload) {
  LDecodersScratch scratch;
  const std::string root = MakeRoot(scratch, "root");
  const std::string marker = scratch.Path("ran");
  // A large installer: a script padded with comment lines.
  std::string installer = Installer("slowdec", "/opt/slowdec", marker);
  while (installer.size() < 96 * 1024) installer += "# padding of a large installer\n";
  WriteBytes(root + "/components/slowdec.exe", installer);
  LFtpTestServer server(scratch.Path(""), {{{"127.0.0.1", root}}, false, 16 * 1024});
  ASSERT_GT(server.Port(), 0) << server.Log();

  const std::string local = scratch.Path("local.exe");
  const LRun direct = RunStep(
      [&](LProgressDialog& process) {
        LFileTransferProtocol ftp(&process);
        if (!ftp.LogOnServer("127.0.0.1", server.Port())) return 9;
        if (!ftp.SetCurrentDirectory("components")) return 8;
        return ProcessFtpDownload(process, ftp, "slowdec.exe", local);
      },
      [](const LScriptedProgressWindow& window) { return window.progress >= 25; });
  EXPECT_EQ(direct.result, 1);
  const std::string partial = ReadBytes(local);
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), installer.size());
  EXPECT_EQ(partial, installer.substr(0, partial.size()));

  UseServers("127.0.0.1", "127.0.0.1", server.Port());
  ASSERT_TRUE(SettingsWriteString("Components", "slowdec.SHA256", Sha256Of(scratch, installer)));
  std::string path;
  const LRun install = RunStep(
      [&](LProgressDialog& process) { return ProcessGetComponentPath(process, "slowdec", path); },
      [](const LScriptedProgressWindow& window) { return window.progress >= 25; });
  EXPECT_EQ(install.result, 1);
  EXPECT_TRUE(install.messages.empty());
  EXPECT_EQ(Registered("slowdec"), "");
  EXPECT_FALSE(Exists(marker));
  EXPECT_TRUE(scratch.TempFiles().empty());
}

// The install step: the first server, else the second; only an installer whose SHA-256 is
// the digest held for the component runs; the installer is deleted; what the second look-up
// finds decides.
TEST(ComponentDownload, InstallStepServersAndDigests) {
  LDecodersScratch scratch;
  const std::string good = MakeRoot(scratch, "good");
  const std::string empty = MakeRoot(scratch, "empty");
  const std::string other = MakeRoot(scratch, "other");
  const std::string ran = scratch.Path("ran");
  const std::string other_ran = scratch.Path("other-ran");
  const std::string installer = Installer("testdec", "/opt/testdec/decoder", ran);
  WriteBytes(good + "/components/testdec.exe", installer);
  WriteBytes(good + "/components/nothing.exe", Installer("nothing", "", ran));
  WriteBytes(good + "/components/nodigest.exe", Installer("nodigest", "/opt/nodigest", ran));
  WriteBytes(other + "/components/testdec.exe", Installer("testdec", "/opt/other", other_ran));
  ASSERT_TRUE(SettingsWriteString("Components", "testdec.SHA256", Sha256Of(scratch, installer)));
  ASSERT_TRUE(SettingsWriteString("Components", "nothing.SHA256",
                                  Sha256Of(scratch, ReadBytes(good + "/components/nothing.exe"))));

  LFtpTestServer server(scratch.Path(""),
                        {{{"127.0.0.1", good}, {"127.0.0.2", empty}, {"127.0.0.3", other}}});
  ASSERT_GT(server.Port(), 0) << server.Log();

  const std::string missing_text =
      "Unable to install the required install-on-demand component \"%s\". Please download it "
      "from https://kelvane.org/components/ and install it manually.";
  auto missing = [&](const std::string& name, const std::string& reason) {
    std::string text = missing_text;
    text.replace(text.find("%s"), 2, name);
    return reason.empty() ? text : text + "\n" + reason;
  };
  struct Case {
    const char* name;
    std::string first, second, component;
    int result;
    std::string registered;
    int runs;             // of the right installer
    std::string message;  // "" for none
  };
  const Case cases[] = {
      {"the first server has it", "127.0.0.1", kRefusingAddress, "testdec", 0,
       "/opt/testdec/decoder", 1, ""},
      {"the first server refuses the connection", kRefusingAddress, "127.0.0.1", "testdec", 0,
       "/opt/testdec/decoder", 1, ""},
      {"the first server lacks the file", "127.0.0.2", "127.0.0.1", "testdec", 0,
       "/opt/testdec/decoder", 1, ""},
      {"the first server has another file", "127.0.0.3", "127.0.0.1", "testdec", 0,
       "/opt/testdec/decoder", 1, ""},
      {"no server has it", "127.0.0.2", kRefusingAddress, "testdec", 2, "", 0,
       missing("testdec", std::string("Its installer could not be downloaded from 127.0.0.2 or ") +
                              kRefusingAddress + ".")},
      {"the only file is not the installer held", "127.0.0.3", "127.0.0.2", "testdec", 2, "", 0,
       missing("testdec",
               "The installer that was downloaded for it is not the one Kelvane expects (its "
               "SHA-256 digest differs), so it was deleted without being run.")},
      {"the installer registers nothing", "127.0.0.1", "127.0.0.2", "nothing", 2, "", 1,
       missing("nothing", "")},
      {"no digest is held", "127.0.0.1", "127.0.0.2", "nodigest", 2, "", 0,
       missing("nodigest",
               "No installer was downloaded: Kelvane runs a downloaded installer only when its "
               "SHA-256 digest is the one held for the component, and none is held for this one "
               "(setting Components\\nodigest.SHA256).")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseServers(c.first, c.second, server.Port());
    LRegistryStore::Delete(LRegistryRoot::kLocalMachine, ComponentKey(c.component), "Path");
    Shell("rm -f " + Quote(ran) + " " + Quote(other_ran));
    std::string path;
    const LRun run = RunStep([&](LProgressDialog& process) {
      return ProcessGetComponentPath(process, c.component, path);
    });
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(path, c.registered);
    EXPECT_EQ(Registered(c.component), c.registered);
    // The installer saw itself saved with mode 0700, once per run.
    std::string runs;
    for (int i = 0; i < c.runs; ++i) runs += "700\n";
    EXPECT_EQ(ReadBytes(ran), runs);
    EXPECT_FALSE(Exists(other_ran)) << "a file with another digest was run";
    if (c.message.empty()) {
      EXPECT_TRUE(run.messages.empty());
    } else {
      ASSERT_EQ(run.messages.size(), 1u);
      EXPECT_EQ(run.messages[0].text, c.message);
      EXPECT_EQ(run.messages[0].caption, "Error");
    }
    EXPECT_TRUE(scratch.TempFiles().empty()) << "the downloaded installer was left behind";
  }
}

// kelvane-tool component installs from the servers with progress on the terminal and prints
// the registered path; a registered component is printed without a download.
TEST(ComponentDownload, ToolInstallsAComponent) {
  LDecodersScratch scratch;
  const std::string root = MakeRoot(scratch, "root");
  const std::string installer = Installer("tooldec", "/opt/tooldec", scratch.Path("ran"));
  WriteBytes(root + "/components/tooldec.exe", installer);
  LFtpTestServer server(scratch.Path(""), {{{"127.0.0.1", root}}});
  ASSERT_GT(server.Port(), 0) << server.Log();
  UseServers(kRefusingAddress, "127.0.0.1", server.Port());
  ASSERT_TRUE(SettingsWriteString("Components", "tooldec.SHA256", Sha256Of(scratch, installer)));

  const std::string tool = Quote(KELVANE_TOOL_PATH);
  std::string printed;
  EXPECT_EQ(RunShell(tool + " component tooldec 2>" + Quote(scratch.Path("progress")), &printed), 0)
      << ReadBytes(scratch.Path("progress"));
  EXPECT_EQ(printed, "/opt/tooldec\n");
  const std::string progress = ReadBytes(scratch.Path("progress"));
  EXPECT_NE(progress.find("Downloading tooldec.exe"), std::string::npos) << progress;
  EXPECT_NE(progress.find("Running install-on-demand"), std::string::npos) << progress;

  ASSERT_EQ(Shell("rm -f " + Quote(root + "/components/tooldec.exe")), 0);
  printed.clear();
  EXPECT_EQ(RunShell(tool + " component tooldec 2>/dev/null", &printed), 0);
  EXPECT_EQ(printed, "/opt/tooldec\n");
  const CommandResult reinstall = RunCommand(tool + " component --reinstall tooldec");
  EXPECT_EQ(reinstall.status, 2);
  EXPECT_NE(reinstall.output.find("Its installer could not be downloaded"), std::string::npos)
      << reinstall.output;
  EXPECT_EQ(RunCommand(tool + " component ../etc 2>&1").status, 2);
}

}  // namespace
}  // namespace kelvane::test
