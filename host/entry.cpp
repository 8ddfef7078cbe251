#include "host/entry.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "host/access/window_code_api.hpp"
#include "host/host.hpp"
#include "host/instance.hpp"
#include "host/join_banner.hpp"
#include "host/lite_app.hpp"
#include "host/log/logger.hpp"
#include "host/options/options.hpp"
#include "host/queue_events.hpp"
#include "host/tray_ticker.hpp"
#include "host/util/random_id.hpp"
#include "host/webfs.hpp"
#include "platform/clipboard.hpp"
#include "platform/file.hpp"
#include "platform/keep_awake.hpp"
#include "platform/pickers.hpp"
#include "platform/shell.hpp"
#include "platform/system.hpp"
#include "savedir/savedir.hpp"

namespace kx {

namespace {

void printLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string joinUrls(const std::vector<LocalAddr>& addrs) {
  std::string out = "[";
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    if (i) out += " ";
    out += addrs[i].URL;
  }
  return out + "]";
}

// "Open received files": the save folder in use, created when missing, in the file manager.
void openReceivedFolder(Host& h, platform::Shell& shell) {
  const std::string folder = SaveDir(h);
  std::error_code ec;
  std::filesystem::create_directories(sys::fsPath(folder), ec);
  if (ec) {
    h.log("Could not create the save folder:", ec.message());
    return;
  }
  if (auto opened = shell.shellOpen(folder); !opened) h.log("Could not open the save folder:", opened.error());
}

TraySources traySources(const std::shared_ptr<Host>& host) {
  TraySources s;
  s.activity = [host] {
    const ActivityReport a = host->Activity();
    return TrayActivity{a.active, a.percent, a.rate};
  };
  s.queuedItems = [host] { return queuePendingCount(*host); };
  s.nowMs = [] { return nowMs(); };
  return s;
}

HostOpts hostOptionsFrom(const Options& opt, const Logger& logger, std::shared_ptr<const WebFiles> web) {
  HostOpts o;
  o.WebFS = std::move(web);
  o.DataDir = opt.data;
  o.DownloadDir = opt.dir;
  o.Name = opt.name;
  o.HostKey = opt.hostkey;
  o.Kind = opt.kind;
  o.AcceptAll = opt.acceptAll;
  o.Discovery = !opt.noDiscovery;
  o.DiscoPort = opt.disco;
  o.Bind = opt.bind;
  o.SweepLoopback = opt.sweepLoopback;
  o.NoBundle = opt.noBundle;
  o.Reconnect = !opt.noReconnect;
  o.WatchMs = opt.watchMs;
  o.Native = opt.native;
  // Unset when this session has no picker: the host window then offers typing a path only.
  o.PickFolder = platform::findFolderPicker();
  // The host logs while holding its mutex: its lines are written by the logger's thread.
  o.Log = [logger](const std::string& line) { logger.post(line); };
  return o;
}

}  // namespace

int runEntry(const std::vector<std::string>& args) {
  // Stop requests are held for the waits below, so that no handler ever runs in the
  // middle of the host's work.
  sys::holdStopRequests();

  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const auto& a : args) argv.push_back(a.c_str());
  auto parsed = parseOptions(argv);
  if (!parsed.options) {
    std::fputs(parsed.output.c_str(), stderr);
    return parsed.exitCode;
  }
  Options opt = *parsed.options;
  if (opt.version) {
    printLine("Tavrin Lite " + std::string(kVersion));
    return 0;
  }

  // A console window opened for this program alone would stay beside the tray all along.
  if (!opt.noUi) sys::leaveOwnConsole();

  const bool dirFlag = !opt.dir.empty();
  if (opt.data.empty()) opt.data = platform::defaultDataDir();
  if (opt.dir.empty()) opt.dir = platform::defaultDownloads();
  {
    std::error_code ec;
    std::filesystem::create_directories(sys::fsPath(opt.data), ec);  // NewHost reports a failure
  }
  Logger logger = opt.noUi ? Logger::toStdout() : Logger::open(opt.data);
  auto shell = platform::makeShell();

  if (!opt.noUi && opt.port == 0) {
    if (auto running = readInstanceFile(opt.data); running && instanceAlive(*running)) {
      // The running host gives a one-time code for the window: the host key from the
      // instance file never goes onto the browser's command line.
      if (auto code = requestWindowCode(*running)) shell->openUI(windowCodeAddress(running->port, *code));
      else shell->showError("Tavrin Lite is already running but did not open its window. Try again in a moment.");
      return 0;
    }
  }

  auto web = opt.web.empty() ? builtinWebFS() : folderWebFS(opt.web);
  {
    std::error_code ec;
    std::filesystem::remove_all(sys::fsPath(opt.data) / "staging", ec);
  }

  HostOpts base = hostOptionsFrom(opt, logger, web);
  base.DirFlag = dirFlag;
  // The shell outlives the host: runEntry closes the host before it returns.
  base.ShellOpen = [&shell](const std::string& path) { return shell->shellOpen(path); };
  base.PickFiles = [](const std::string& mode) { return platform::pickFiles(mode); };
  std::shared_ptr<LiteApp> app;
  std::weak_ptr<Host> weakHost;
  if (!opt.noUi) {
    app = std::make_shared<LiteApp>([&shell](const std::string& url) { shell->openUI(url); },
                                    [&weakHost] {
                                      auto h = weakHost.lock();
                                      return h ? windowCodeAddress(h->Port, mintWindowCode(*h)) : std::string();
                                    });
    base.OnOffer = [app](const json::Value&, bool connected) { app->onOffer(connected); };
  }

  base.Clip = platform::makeClipboard(opt.clipFile, opt.noClipboard);

  std::vector<int> ports;
  if (opt.port != 0) ports.push_back(opt.port);
  else
    for (int p = kFirstPort; p < kFirstPort + 10; ++p) ports.push_back(p);

  std::shared_ptr<Host> host;
  std::string lastError = "no port to try";
  for (int port : ports) {
    HostOpts o = base;
    o.Port = port;
    o.FirewallHint = platform::firewallHint(port, opt.bind);
    auto made = Host::NewHost(std::move(o));
    if (!made) {
      lastError = made.error();
      break;
    }
    auto listening = (*made)->Listen();
    if (listening) {
      host = *made;
      break;
    }
    lastError = listening.error();
    (*made)->Close();
  }
  if (!host) {
    std::string message = "Tavrin Lite could not start: " + lastError;
    logger.line(message);
    if (!opt.noUi) shell->showError(message);
    return 1;
  }
  weakHost = host;

  logger.log("Tavrin Lite", std::string(kVersion), "host on", joinUrls(host->addresses()), "port", host->Port);
  if (!host->o.FirewallHint.empty()) logger.line(host->o.FirewallHint);
  if (opt.noUi) {
    // Shown only to the person (or program) that started the host, so it may hold the key.
    printLine("HOSTURL " + windowAddress(host->Port, host->HostKey));
    printJoinBanner(*host);
    sys::waitForStop();
    host->Close();
    return 0;
  }

  {
    std::lock_guard lock(host->mu);
    writeInstanceFile(opt.data, InstanceInfo{host->Port, host->HostKey, host->cfg.ID, sys::processId()});
  }
  // The keep-awake task lives as long as the window mode: the tooltip updater feeds it and
  // it is the only thread that touches the sleep inhibitor.
  platform::KeepAwakeQueue keepAwakeQueue;
  std::thread keepAwakeTask([&keepAwakeQueue, inhibitor = shell->keepAwake(), host] {
    platform::runKeepAwake(keepAwakeQueue, *inhibitor,
                           [host](const std::string& error) { host->log("Could not keep the PC awake:", error); });
  });
  app->open();
  if (!shell->desktop()) printJoinBanner(*host);

  platform::TrayActions actions;
  actions.open = [app] { app->open(); };
  actions.openReceived = [host, &shell] { openReceivedFolder(*host, *shell); };
  actions.cancelTransfers = [host] { host->CancelAll(); };
  std::shared_ptr<platform::Tray> tray = shell->makeTray(std::move(actions));
  // Interrupt and terminate end the tray like its Quit item and take the same way out,
  // except that an interrupted window mode leaves its instance file behind.
  auto interrupted = std::make_shared<std::atomic<bool>>(false);
  std::thread([weakTray = std::weak_ptr<platform::Tray>(tray), interrupted] {
    sys::waitForStop();
    interrupted->store(true);
    if (auto t = weakTray.lock()) t->quit();
  }).detach();

  TooltipUpdater updater(*tray, keepAwakeQueue, traySources(host));
  SetOnQueue(*host, [&updater](const std::string& event, const std::string& name) { updater.onQueue(event, name); });
  updater.start();
  tray->run();

  SetOnQueue(*host, {});
  updater.stop();
  tray.reset();  // finishes menu picks already made, while the host still serves them
  host->Close();
  keepAwakeQueue.close();
  keepAwakeTask.join();  // releases the inhibitor
  if (!interrupted->load()) removeInstanceFile(opt.data);
  return 0;
}

}  // namespace kx
