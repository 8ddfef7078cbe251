// The Drop Queue against the table of cases that the dashboard's kxqueue.js is checked
// against too (tests/js/queue-cases.test.mjs): each case runs a list of operations at
// given clock times and compares what they return and the queue's items, view and file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "host/json/coerce.hpp"
#include "host/json/json.hpp"
#include "queue/drop_queue.hpp"

using namespace kx;

namespace {

// Replays scripted operations on a real DropQueue and compares the outcomes as JSON. The fixture
// is loaded once, and runCase makes a new queue for each case, with a clock and ids under the
// script's control so that results repeat exactly. The steps of a case share that queue, so each
// builds on the ones before it. Single items go through expectItem, which looks only at the wanted
// keys; other results go through expectValue, which needs full equality by same().
const json::Value& cases() {
  static const json::Value all = [] {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/tests/fixtures/queue-cases.json");
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = json::parse(text.str());
    if (!parsed) throw std::runtime_error("queue-cases.json: " + parsed.error());
    return *parsed;
  }();
  return *all.find("cases");
}

// Equal as JSON values: numbers by value, objects whatever the order of their keys.
bool same(const json::Value& a, const json::Value& b) {
  // Has to come before the plain comparison at the end, so that 5 and 5.0 count as equal however
  // each is held.
  if (a.isNumber() && b.isNumber()) return json::jsFloat(a) == json::jsFloat(b);
  if (a.isObject() && b.isObject()) {
    // With equal sizes and no repeated keys, looking up the keys of a in b is enough: b cannot
    // have an extra one.
    if (a.obj().size() != b.obj().size()) return false;
    for (const auto& [key, value] : a.obj()) {
      const json::Value* other = b.find(key);
      if (!other || !same(value, *other)) return false;
    }
    return true;
  }
  if (a.isArray() && b.isArray()) {
    if (a.arr().size() != b.arr().size()) return false;
    for (std::size_t i = 0; i < a.arr().size(); ++i)
      if (!same(a.arr()[i], b.arr()[i])) return false;
    return true;
  }
  return a == b;
}

// An item, or null, compared on the keys that `want` names.
void expectItem(const std::optional<QItem>& got, const json::Value& want, const std::string& where) {
  if (want.isNull()) {
    EXPECT_FALSE(got) << where << ": got " << (got ? json::marshal(qItemJSON(*got)) : "");
    return;
  }
  ASSERT_TRUE(got) << where << ": got none";
  json::Value item = qItemJSON(*got);
  for (const auto& [key, value] : want.obj()) {
    const json::Value* field = item.find(key);
    EXPECT_TRUE(field && same(*field, value))
        << where << ": \"" << key << "\" is " << (field ? json::marshal(*field) : "missing") << ", want "
        << json::marshal(value);
  }
}

// Reduces items to their ids, so the comparison covers which items came back and in what order,
// not their fields.
json::Value qids(const std::vector<QItem>& items) {
  json::Value list = json::Value::array();
  for (const auto& i : items) list.push(i.Qid);
  return list;
}

std::vector<QSrc> sources(const json::Value& list) {
  std::vector<QSrc> srcs;
  for (const auto& s : list.arr()) {
    QSrc src;
    src.Ref = json::stringMember(s, "ref");
    src.Name = json::stringMember(s, "name");
    src.Size = json::jsInt(s.find("size"));
    src.Rel = json::stringMember(s, "rel");
    src.Dir = json::boolMember(s, "dir");
    src.Files = static_cast<int>(json::jsInt(s.find("files")));
    srcs.push_back(std::move(src));
  }
  return srcs;
}

// Three outcomes: a missing or null value leaves the item's browser setting alone, while true and
// false set it.
QBrowser browserArg(const json::Value* v) {
  if (!v || v->isNull()) return QBrowser::Leave;
  return v->asBool() ? QBrowser::Yes : QBrowser::No;
}

void runCase(const json::Value& c) {
  const std::string name = json::stringMember(c, "name");
  std::int64_t clock = 0;
  int ids = 0;
  DropQueueOptions options;
  if (const json::Value* o = c.find("options")) {
    if (const json::Value* t = o->find("ttlDays")) options.ttlDays = json::jsFloat(t);
    if (const json::Value* m = o->find("maxTries")) options.maxTries = static_cast<int>(json::jsInt(m));
  }
  // Reads clock by reference, so a step's "at" moves the queue's time at once and days can pass
  // without waiting.
  options.now = [&] { return clock; };
  options.newId = [&] {
    std::string n = std::to_string(++ids);
    // Pads the counter to 12 digits: the first id is 000000000001 and the tenth 000000000010. The
    // fixture can therefore name items before they exist.
    return std::string(12 - n.size(), '0') + n;
  };
  DropQueue q(options);

  int index = 0;
  for (const auto& step : c.find("steps")->arr()) {
    ++index;
    // A step without "at" runs at the time of the step before it; the first starts from 0.
    if (const json::Value* at = step.find("at")) clock = json::jsInt(at);
    const std::string op = json::stringMember(step, "op");
    std::string where = name;
    where += ", step " + std::to_string(index);
    where += " (" + op + ")";
    static const json::Value kNone;
    const json::Value* w = step.find("want");
    const json::Value& want = w ? *w : kNone;
    auto str = [&](std::string_view key) { return json::stringMember(step, key); };
    auto expectValue = [&](const json::Value& got) {
      EXPECT_TRUE(same(got, want)) << where << ":\n got  " << json::marshal(got) << "\n want " << json::marshal(want);
    };

    if (op == "add") {
      auto r = q.Add(str("to"), str("toName"), str("toKind"), json::boolMember(step, "browser"),
                     sources(*step.find("srcs")));
      // Success and failure share no keys, so a wanted error cannot match a successful add, nor
      // the other way round.
      json::Value got = json::Value::object();
      if (r) {
        got.set("qid", r->item.Qid);
        got.set("dup", r->dup);
        got.set("changed", r->changed);
      } else {
        got.set("error", r.error());
      }
      expectValue(got);
    } else if (op == "due") {
      std::vector<std::string> online;
      for (const auto& id : step.find("online")->arr()) online.push_back(id.str());
      // The queue asks about one app id at a time, and the step's "online" list gives the answer.
      expectValue(qids(q.Due([&](const std::string& id) { return std::ranges::count(online, id) > 0; })));
    } else if (op == "start") {
      expectItem(q.Start(str("qid"), str("tid")), want, where);
    } else if (op == "progress") {
      expectItem(q.Progress(str("qid"), static_cast<std::int64_t>(json::jsFloat(step.find("sent")))), want, where);
    } else if (op == "result") {
      expectItem(q.Result(str("qid"), str("outcome"), str("message")), want, where);
    } else if (op == "retry") {
      expectItem(q.Retry(str("qid")), want, where);
    } else if (op == "cancel") {
      expectItem(q.Cancel(str("qid")), want, where);
    } else if (op == "get") {
      expectItem(q.Get(str("qid")), want, where);
    } else if (op == "byTid") {
      expectItem(q.ByTid(str("tid")), want, where);
    } else if (op == "clearDone") {
      expectValue(json::Value(static_cast<std::int64_t>(q.ClearDone())));
    } else if (op == "expire") {
      expectValue(qids(q.Expire()));
    } else if (op == "setTtl") {
      expectValue(json::Value(q.SetTtl(json::jsFloat(step.find("days")))));
    } else if (op == "prune") {
      expectValue(json::Value(static_cast<std::int64_t>(q.prune())));
    } else if (op == "retarget") {
      expectValue(json::Value(q.Retarget(str("from"), str("to"), str("toName"), browserArg(step.find("browser")))));
    } else if (op == "pending") {
      expectValue(json::Value(q.Pending(str("to"))));
    } else if (op == "items") {
      auto items = q.Snapshot();
      // Stops before the loop when the counts differ, since the loop indexes want by the position
      // in items.
      ASSERT_EQ(items.size(), want.arr().size()) << where << ": " << json::marshal(qids(items));
      for (std::size_t i = 0; i < items.size(); ++i)
        expectItem(items[i], want.arr()[i], where + ", item " + std::to_string(i + 1));
    } else if (op == "view") {
      expectValue(q.View());
    } else if (op == "marshal") {
      // Parsed again so that spacing and key order in the file text do not matter, only its
      // values.
      auto file = json::parse(q.Marshal());
      ASSERT_TRUE(file) << where;
      expectValue(*file);
    } else if (op == "load") {
      const json::Value& data = *step.find("data");
      // A string is passed on as it stands, which lets a case load text that is not valid JSON;
      // anything else is written out as JSON first. Only success or failure is compared here, so
      // what was loaded has to be checked by a later step.
      expectValue(json::Value(q.Load(data.isString() ? data.str() : json::marshal(data)).has_value()));
    } else {
      // Fails on a misspelled operation instead of skipping it. The failure leaves runCase, so the
      // rest of this case is dropped, but the next case still runs.
      FAIL() << where << ": unknown operation";
    }
  }
}

}  // namespace

TEST(QueueCases, Table) {
  // Keeps a fixture that was cut short from passing with few or no cases.
  ASSERT_GE(cases().arr().size(), 10u);
  for (const auto& c : cases().arr()) {
    SCOPED_TRACE(json::stringMember(c, "name"));
    runCase(c);
  }
}
