// /api/savedir: the host window reads and changes the save folder here, by typing a
// path, by the PC's folder picker, or by going back to the default folder.
//
// This is the one file of the save folder that touches Asio: a person may keep the
// picker open for minutes, so it runs on a thread of its own and the request waits for
// it without holding an I/O thread or the host mutex.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <filesystem>
#include <optional>
#include <thread>

#include "host/front.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/routes.hpp"
#include "host/signal/background.hpp"
#include "host/signal/on_pool.hpp"
#include "platform/file.hpp"
#include "savedir/savedir.hpp"

namespace kx {

namespace {

namespace asio = boost::asio;

using Picked = std::expected<std::string, std::string>;
using PickFn = std::function<Picked(const std::string&)>;

// Runs the picker on a new thread and resumes the request on its own executor with the
// result. A picker that throws counts as a failed dialog.
asio::awaitable<Picked> pickOnOwnThread(PickFn pick, std::string start) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Picked)>(
      [pick = std::move(pick), start = std::move(start)](auto handler) mutable {
        std::thread([handler = std::move(handler), pick = std::move(pick), start = std::move(start)]() mutable {
          Picked result;
          try {
            result = pick(start);
          } catch (const std::exception& e) {
            result = std::unexpected(std::string("folder dialog failed: ") + e.what());
          }
          auto executor = asio::get_associated_executor(handler);
          asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        }).detach();
      },
      asio::use_awaitable);
}

// The chosen folder's write test, brought up to date before its state is read.
asio::awaitable<void> testChosen(Host& h) {
  co_await onPool(h, [](Host& host) { testChosenSaveDir(host); });
}

// Bytes free for this program in `folder`, nullopt when the system cannot tell.
std::optional<std::uint64_t> freeBytes(const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  std::error_code ec;
  const std::filesystem::space_info space = std::filesystem::space(sys::fsPath(folder), ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(space.available);
}

json::Value answer(bool ok, json::Value saveDir) {
  json::Value v = json::Value::object();
  v.set("ok", ok);
  v.set("saveDir", std::move(saveDir));
  return v;
}

json::Value cancelled(Host& h) {
  json::Value v = json::Value::object();
  v.set("ok", false);
  v.set("cancelled", true);
  std::lock_guard lock(h.mu);
  v.set("saveDir", h.saveDirInfo());
  return v;
}

json::Value currentInfo(Host& h) {
  std::lock_guard lock(h.mu);
  return h.saveDirInfo();
}

Task choose(Host& h, http::Exchange& ex, const std::string& folder) {
  std::string error;
  json::Value info;
  co_await onPool(h, [&folder](Host& host) { testSaveDirChoice(host, folder); });
  {
    std::lock_guard lock(h.mu);
    error = setSaveDir(h, folder);
    info = h.saveDirInfo();
  }
  if (error.empty()) {
    co_await writeJSON(ex, 200, answer(true, std::move(info)));
    co_return;
  }
  json::Value v = json::Value::object();
  v.set("ok", false);
  v.set("error", error);
  v.set("saveDir", std::move(info));
  co_await writeJSON(ex, 400, v);
}

Task browse(Host& h, http::Exchange& ex) {
  if (!h.o.PickFolder) {
    co_await testChosen(h);
    co_await writeJSON(ex, 200, cancelled(h));
    co_return;
  }
  const std::string start = SaveDir(h);
  Picked picked = co_await pickOnOwnThread(h.o.PickFolder, start);
  if (picked && !picked->empty()) {
    co_await choose(h, ex, *picked);
    co_return;
  }
  if (!picked) {
    std::lock_guard lock(h.mu);
    h.log("folder dialog", picked.error());
  }
  co_await testChosen(h);
  co_await writeJSON(ex, 200, cancelled(h));
}

}  // namespace

Task apiSaveDir(Host& h, http::Exchange& ex, const Dev& dev) {
  const auto& req = ex.request();
  // The save folder decides where every device's files land on this PC: only the PC's
  // own window may see or change it, and only from this PC.
  if (!dev.IsHost || !req.fromLoopback()) {
    co_await ex.drain();
    co_await writeError(ex, 403, "host only");
    co_return;
  }
  if (req.method != "POST") {
    co_await ex.drain();
    // Asked before files are accepted: the free space where they would land, read on the
    // pool like the write test (a stalled share answers slowly).
    std::optional<std::uint64_t> free;
    co_await onPool(h, [&free](Host& host) {
      testChosenSaveDir(host);
      free = freeBytes(SaveDir(host));
    });
    json::Value reply = answer(true, currentInfo(h));
    if (free) reply.set("free", static_cast<double>(*free));
    co_await writeJSON(ex, 200, reply);
    co_return;
  }
  auto body = co_await readBody(ex, kSmallJsonBody);
  if (!body) {
    co_await writeError(ex, 500, "server");
    co_return;
  }
  if (json::truthy(body->find("reset"))) {
    json::Value info;
    {
      std::lock_guard lock(h.mu);
      resetSaveDir(h);
      info = h.saveDirInfo();
    }
    co_await writeJSON(ex, 200, answer(true, std::move(info)));
  } else if (json::truthy(body->find("browse"))) {
    co_await browse(h, ex);
  } else if (const json::Value* dir = body->find("dir"); dir && !dir->isNull()) {
    co_await choose(h, ex, json::jsString(dir));
  } else {
    co_await testChosen(h);
    co_await writeJSON(ex, 200, answer(true, currentInfo(h)));
  }
}

}  // namespace kx
