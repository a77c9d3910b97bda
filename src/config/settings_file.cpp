#include "config/settings_file.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "foundation/paths.h"
#include "foundation/text_encoding.h"
#include "platform/files.h"

namespace cx {
namespace {

// A text from the file: UTF-8 when it is valid UTF-8, else the ANSI code page
// (another tool may have written it). Decoding never shortens the UTF-8
// form, so the bound is checked on the raw bytes before the work and on the
// result after it (ANSI bytes above 0x7F grow).
std::optional<std::u16string> decode_file_text(const BValue* v) {
  if (!v || !v->is_string() || v->as_string().size() > kMaxSettingValueBytes) return std::nullopt;
  std::u16string text = decode_multibyte(kCodePageAuto, v->as_string());
  if (encode_utf8(text).size() > kMaxSettingValueBytes) return std::nullopt;
  return text;
}

void load_integer(Settings& s, SettingId id, const BValue* v) {
  const SettingRow& row = setting_row(id);
  s.set_int(id, v && v->is_integer() ? v->as_integer() : row.default_int);
  // Checked after the cut to width, so a number that wraps to 0 is not
  // taken as a limit of 0 either.
  if ((row.extra & kZeroIsDefault) && s.get_int64(id) == 0) s.reset(id);
}

void load_text_list(Settings& s, SettingId id, const BValue* v) {
  if (!v || !v->is_list()) return;
  // The lists are newest last, so an over-long one keeps its newest entries;
  // walking from the end also spares decoding the ones that would be dropped.
  std::vector<std::u16string> list;
  const BList& items = v->as_list();
  for (auto it = items.rbegin(); it != items.rend() && list.size() < kMaxSettingListEntries; ++it) {
    if (auto text = decode_file_text(&*it)) list.push_back(std::move(*text));
  }
  std::reverse(list.begin(), list.end());
  s.set_text_list(id, std::move(list));
}

void load_row(Settings& s, SettingId id, const BValue* v) {
  switch (setting_row(id).type) {
    case SettingType::kText:
      if (auto text = decode_file_text(v)) s.set_text(id, *text);
      break;
    case SettingType::kFixedBlob:
    case SettingType::kBytes:
      if (v && v->is_string()) s.set_blob(id, v->as_string());
      break;
    case SettingType::kBlob:
      if (v && v->is_string() && !v->as_string().empty()) s.set_blob(id, v->as_string());
      break;
    case SettingType::kTextList: load_text_list(s, id, v); break;
    case SettingType::kInt32:
    case SettingType::kInt8:
    case SettingType::kBool:
    case SettingType::kInt64: load_integer(s, id, v); break;
  }
}

BValue save_row(const Settings& s, SettingId id) {
  switch (setting_row(id).type) {
    case SettingType::kText: return BValue::text(s.get_text(id));
    case SettingType::kFixedBlob:
    case SettingType::kBlob:
    case SettingType::kBytes: return BValue::string(std::string(s.get_blob(id)));
    case SettingType::kTextList: {
      BValue list = BValue::list();
      for (const std::u16string& t : s.get_text_list(id)) list.append(BValue::text(t));
      return list;
    }
    case SettingType::kInt32:
    case SettingType::kInt8:
    case SettingType::kBool:
    case SettingType::kInt64: return BValue::integer(s.get_int64(id));
  }
  return BValue();
}

bool saved_only_when_changed(SettingType t) {
  return t == SettingType::kInt32 || t == SettingType::kInt8 || t == SettingType::kBool;
}

}  // namespace

std::u16string settings_file_path(std::u16string_view settings_dir) { return path_join(settings_dir, kSettingsFileName); }

Settings settings_from_bencode(const BValue& root) {
  Settings s;
  if (!root.is_dict()) return s;
  for (size_t i = 0; i < kSettingCount; ++i) {
    const auto id = static_cast<SettingId>(i);
    load_row(s, id, root.find(setting_key(id)));
  }
  return s;
}

BValue settings_to_bencode(const Settings& settings) {
  BValue root = BValue::dict();
  for (size_t i = 0; i < kSettingCount; ++i) {
    const auto id = static_cast<SettingId>(i);
    if (saved_only_when_changed(setting_row(id).type) && settings.is_default(id)) continue;
    root.insert(setting_key(id)) = save_row(settings, id);
  }
  return root;
}

SettingsLoad load_settings_file(std::u16string_view settings_dir, LoadRetryHost& host, const LoadRetryTexts& texts) {
  const std::u16string path = settings_file_path(settings_dir);
  BValue root;
  SettingsLoad load;
  load.outcome = load_bencoded_file_with_retry(path, root, host, kMaxSettingsFileBytes, texts);
  if (load_succeeded(load.outcome)) load.settings = settings_from_bencode(root);
  return load;
}

bool save_settings_file(std::u16string_view settings_dir, const Settings& settings) {
  return safe_save_file(settings_file_path(settings_dir), bencode(settings_to_bencode(settings)));
}

}  // namespace cx
