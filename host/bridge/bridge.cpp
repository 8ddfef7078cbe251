// POST /api/lite/{pick,stage,send,open}: the host window's page using this PC's files
// (native file dialogs, dropped files, opening what was received). Every call passes the
// access rule of bridge_rules.hpp first; the handlers never hold the host mutex.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "host/bridge/bridge_rules.hpp"
#include "host/front.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/routes.hpp"
#include "host/util/random_id.hpp"
#include "platform/file.hpp"
#include "savedir/savedir.hpp"
#include "transfer/outbox.hpp"

namespace kx {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

using Paths = std::vector<std::string>;
using Picked = std::expected<Paths, std::string>;

constexpr std::size_t kStageChunk = std::size_t{64} * 1024;

json::Value failed(std::string_view error) {
  json::Value v = json::Value::object();
  v.set("ok", false);
  if (!error.empty()) v.set("error", std::string(error));
  return v;
}

// The dialog stays open while the person chooses, so it runs on a thread of its own and
// the request resumes on its executor; other requests go on meanwhile.
asio::awaitable<Picked> pickOnOwnThread(Host& h, std::string mode) {
  auto pick = h.o.PickFiles;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Picked)>(
      [pick = std::move(pick), mode = std::move(mode)](auto handler) mutable {
        std::thread([handler = std::move(handler), pick = std::move(pick), mode = std::move(mode)]() mutable {
          Picked result;
          try {
            result = pick(mode);
          } catch (const std::exception& e) {
            result = std::unexpected(std::string("could not open the file dialog: ") + e.what());
          }
          auto executor = asio::get_associated_executor(handler);
          asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        }).detach();
      },
      asio::use_awaitable);
}

// Copies the body into a new file in a fresh staging folder and answers its full path.
Task stage(Host& h, http::Exchange& ex) {
  const std::string name = bridge::stagedFileName(ex.request().header("X-KX-Name"));
  std::error_code ec;
  fs::path dir = fs::absolute(sys::fsPath(h.o.DataDir) / "staging" / rid(8), ec);
  if (!ec) fs::create_directories(dir, ec);
  if (ec) {
    co_await ex.drain();
    co_await writeError(ex, 500, ec.message());
    co_return;
  }
  const fs::path file = dir / sys::fsPath(name);
  // The folder is new, so nothing can be there yet; a new file (never one that a link
  // there points to) is a second guard.
  auto out = sys::File::open(sys::utf8Path(file), sys::OpenMode::createNew);
  if (!out) {
    co_await ex.drain();
    co_await writeError(ex, 500, out.error().message());
    co_return;
  }
  std::string failure;
  std::vector<char> buf(kStageChunk);
  for (;;) {
    auto n = co_await ex.readSome(buf);
    if (!n) {
      failure = n.error();
      break;
    }
    if (*n == 0) break;
    if (const std::error_code wrote = out->write(std::string_view(buf.data(), *n))) {
      failure = wrote.message();
      break;
    }
  }
  if (const std::error_code closed = out->close(); closed && failure.empty()) failure = closed.message();
  if (!failure.empty()) {
    fs::remove(file, ec);  // half a file would be sent as if it were whole
    if (!ex.bodyDone()) co_await ex.drain();
    co_await writeError(ex, 500, failure);
    co_return;
  }
  json::Value ok = json::Value::object();
  ok.set("ok", true);
  ok.set("path", sys::utf8Path(file));
  co_await writeJSON(ex, 200, ok);
}

json::Value openPath(Host& h, const std::string& path) {
  std::error_code ec;
  std::string target = path;
  if (!target.empty()) {
    if (!fs::exists(sys::fsPath(target), ec)) return failed("That file is no longer there");
  } else {
    target = SaveDir(h);
    fs::create_directories(sys::fsPath(target), ec);
    if (ec) return failed(ec.message());
  }
  if (!h.o.ShellOpen) return failed("Opening files is not available on this PC.");
  if (auto opened = h.o.ShellOpen(target); !opened) return failed(opened.error());
  json::Value ok = json::Value::object();
  ok.set("ok", true);
  return ok;
}

// The entries of "paths" at which something exists now; vanished files are left out
// rather than failing the whole send.
Paths existingPaths(const json::Value* list) {
  Paths out;
  if (list == nullptr || !list->isArray()) return out;
  for (const auto& item : list->arr()) {
    const std::string p = json::jsString(item);
    std::error_code ec;
    if (!p.empty() && fs::exists(sys::fsPath(p), ec)) out.push_back(p);
  }
  return out;
}

}  // namespace

Task stageFromWindow(Host& h, http::Exchange& ex) { co_await stage(h, ex); }

Task handleBridge(Host& h, http::Exchange& ex) {
  const http::Request& req = ex.request();
  if (!bridge::bridgeAllowed(req, h.o.Native, h.HostKey)) {
    co_await ex.drain();
    co_await writeError(ex, 403, "not allowed");
    co_return;
  }
  const std::string_view call = std::string_view(req.path).substr(std::string_view("/api/lite/").size());
  if (call == "stage") {
    co_await stage(h, ex);
    co_return;
  }
  if (call != "open" && call != "pick" && call != "send") {
    co_await ex.drain();
    co_await noSuchApi(ex);
    co_return;
  }
  auto body = co_await readBody(ex);
  if (!body) {
    co_await writeError(ex, 400, "bad request");
    co_return;
  }
  const std::string to = json::jsString(body->find("to"));
  if (call == "open") {
    co_await writeJSON(ex, 200, openPath(h, json::jsString(body->find("path"))));
  } else if (call == "send") {
    co_await writeJSON(ex, 200, offerMany(h, to, existingPaths(body->find("paths"))));
  } else if (!h.o.PickFiles) {
    co_await writeJSON(ex, 200, failed("could not open the file dialog: this PC has no file dialog"));
  } else {
    Picked picked = co_await pickOnOwnThread(h, json::jsString(body->find("mode")));
    if (!picked) co_await writeJSON(ex, 200, failed(picked.error()));
    else if (picked->empty()) co_await writeJSON(ex, 200, failed(""));
    else co_await writeJSON(ex, 200, offerMany(h, to, *picked));
  }
}

}  // namespace kx
