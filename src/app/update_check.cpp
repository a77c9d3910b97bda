/*
 * Decides whether the update server names a newer version than this build. UpdateChecker::start
 * fetches the URL or records an immediate failure, the reply waits in the shared inbox, and take()
 * hands it over once to read_update_reply. update_check_text then turns the outcome into the line
 * that is shown. running_ stays set from start() until take() returns a result, so only one check
 * runs at a time.
 */
#include "app/update_check.h"

#include <charconv>
#include <utility>
#include <vector>

#include "config/string_table.h"
#include "foundation/bvalue.h"
#include "foundation/format.h"
#include "foundation/text_encoding.h"

namespace cx {
namespace {

// The parts of a dotted version; nothing unless it is 1 to 8 numbers of
// at most 9 digits joined by single dots.
std::optional<std::vector<uint32_t>> version_parts(std::string_view v) {
  std::vector<uint32_t> parts;
  size_t at = 0;
  while (true) {
    const size_t dot = v.find('.', at);
    const std::string_view part = v.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    // Empty parts ("1..2", "1.", ".1"), parts longer than 9 digits and a ninth part are refused;
    // any 9-digit number fits in uint32_t.
    if (part.empty() || part.size() > 9 || parts.size() == 8) return std::nullopt;
    uint32_t n = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // from_chars must consume the whole part, so "1a" is refused.
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    parts.push_back(n);
    if (dot == std::string_view::npos) return parts;
    at = dot + 1;
  }
}

constexpr size_t kStrNoUpdateServer = 291, kStrUpdateUnverified = 297, kStrNewVersion = 530,
                 kStrNewestVersion = 589;

bool http_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto pa = version_parts(a), pb = version_parts(b);
  if (!pa || !pb) return std::nullopt;
  for (size_t i = 0; i < std::max(pa->size(), pb->size()); ++i) {
    // Missing parts count as 0. "1.2" against "1.2.0" compares 1=1, 2=2 and 0=0 and gives 0;
    // "1.10" against "1.9" gives 1 because 10 > 9.
    const uint32_t x = i < pa->size() ? (*pa)[i] : 0, y = i < pb->size() ? (*pb)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

UpdateOutcome read_update_reply(const HttpResult& r, std::string_view ours, bool manual) {
  UpdateOutcome o;
  o.manual = manual;
  o.ours = std::string(ours);
  if (!r.error.empty() || !r.body || r.status != 200) {
    o.status = UpdateStatus::kUnreachable;
    return o;
  }
  // From here on, a reply that fails any check stays kUnverified: it is not a bencoded dictionary,
  // it has no "version" text, or either version is not dotted numbers.
  o.status = UpdateStatus::kUnverified;
  const std::optional<BValue> reply = bdecode_whole(*r.body);
  if (!reply || !reply->is_dict()) return o;
  const std::optional<std::string_view> version = reply->get_string("version");
  if (!version) return o;
  const std::optional<int> order = compare_versions(ours, *version);
  if (!order) return o;
  o.version = std::string(*version);
  // order < 0 means ours is older: ours "1.4.1" and server "1.4.2" give kNewer. An equal or older
  // server version gives kCurrent.
  o.status = *order < 0 ? UpdateStatus::kNewer : UpdateStatus::kCurrent;
  return o;
}

std::u16string update_check_text(const UpdateOutcome& o) {
  switch (o.status) {
    case UpdateStatus::kNewer: {
      // The balloon's "title|text": the text, then the version.
      std::u16string_view t = text(kStrNewVersion);
      // Drops everything up to and including the first '|'; a text without one is used whole.
      if (const size_t bar = t.find(u'|'); bar != std::u16string_view::npos) t.remove_prefix(bar + 1);
      return std::u16string(t) + u" (" + decode_utf8(o.version) + u")";
    }
    case UpdateStatus::kCurrent:
      return wformat(text(kStrNewestVersion), decode_utf8(o.ours));
    case UpdateStatus::kUnreachable:
      return std::u16string(text(kStrNoUpdateServer));
    case UpdateStatus::kUnverified:
      return std::u16string(text(kStrUpdateUnverified));
  }
  return {};
}

UpdateChecker::UpdateChecker(Fetch fetch, std::string our_version)
    : fetch_(std::move(fetch)), ours_(std::move(our_version)) {}

bool UpdateChecker::start(const std::string& url, bool manual) {
  if (running_) return false;
  running_ = true;
  manual_ = manual;
  if (!http_url(url)) {
    HttpResult none;
    none.error = u"no update server";
    std::lock_guard<std::mutex> hold(inbox_->mutex);
    inbox_->result = std::move(none);
    return true;
  }
  HttpOptions o;
  o.max_body = 4096;  // a version number and little else
  o.deadline_seconds = 30;
  std::weak_ptr<Inbox> inbox = inbox_;
  fetch_(url, std::move(o), [inbox](const HttpResult& r) {
    const std::shared_ptr<Inbox> box = inbox.lock();
    if (!box) return;
    std::lock_guard<std::mutex> hold(box->mutex);
    box->result = r;
  });
  return true;
}

std::optional<UpdateOutcome> UpdateChecker::take() {
  std::optional<HttpResult> r;
  {
    std::lock_guard<std::mutex> hold(inbox_->mutex);
    // Swapping leaves the inbox empty, so each result is taken once; running_ is cleared only when
    // a result was there.
    r.swap(inbox_->result);
  }
  if (!r) return std::nullopt;
  running_ = false;
  return read_update_reply(*r, ours_, manual_);
}

}  // namespace cx
