// The preferences dialog: a tree of nine pages whose controls are bound to
// settings through one table, so that loading, validating and storing a
// page are generic walks; the language, seeding time, week grid, boss key
// and Advanced list have code of their own.
//
// The dialog edits the program's Settings in place, on the GUI thread: "OK"
// and "&Apply" store the pages that were shown and hand over to `applied`
// (start-up entry, apply_settings, settings.dat); the Advanced list's edits
// take effect at once through `advanced_changed`. Pages never shown are
// neither validated nor stored.
#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "config/settings.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace cx {

class WeekGridWidget;
class BossKeyEdit;

// Where "&More..." sends the user for language packs.
inline constexpr char kLanguagePacksUrl[] = "https://www.corvexia.org/languages/";

enum class PrefPage : int {
  kGeneral,
  kAppearance,
  kFolders,
  kNetwork,
  kTorrents,
  kSeeding,
  kScheduler,
  kOther,
  kAdvanced,
};
inline constexpr int kPrefPageCount = 9;

struct LanguageChoice {
  QString name;
  uint32_t key = 0;  // 0 English
};

struct PreferencesServices {
  // English first, then the pack's languages in pack order.
  std::vector<LanguageChoice> languages{{QStringLiteral("English"), 0}};
  std::function<bool()> is_associated;
  std::function<void()> associate;
  // The pages were stored: write the start-up entry, apply the settings and
  // save them.
  std::function<void()> applied;
  // The Advanced list changed one setting.
  std::function<void()> advanced_changed;
  std::function<void(const QUrl&)> open_url;
  // Shown under the boss-key box where the desktop has no system-wide keys.
  QString boss_key_note;
};

// A random port for "Random port": the tick count spread by 0xDEADBEEF into
// 10000..64999.
int random_port_from_tick(uint64_t tick_ms);

class PreferencesDialog : public QDialog {
  Q_OBJECT
 public:
  PreferencesDialog(Settings& settings, PreferencesServices services, QWidget* parent = nullptr);
  ~PreferencesDialog() override;

  // Creates the page when first shown, then shows it. `shift`: the Advanced
  // list also shows the settings marked hidden.
  void show_page(PrefPage page, bool shift = false);
  bool page_created(PrefPage page) const;
  PrefPage current_page() const;

  // Validates every created page (stopping at the first failure, which is
  // shown on its page with the focus in its box), stores them, then the
  // page extras, the week grid and `applied`. False when validation failed.
  bool apply_preferences();

  // The text of the last validation message or notice (for the log and tests).
  const QString& last_message() const { return last_message_; }
  QPushButton* apply_button() const { return apply_; }
  WeekGridWidget* week_grid() const { return grid_; }
  BossKeyEdit* boss_key_edit() const { return boss_key_; }
  QTreeWidget* advanced_list() const { return advanced_list_; }

 protected:
  void done(int result) override;

 private:
  struct Page;
  struct Bound;
  class Builder;

  void create_page(PrefPage page);
  void build_general(Builder& b);
  void build_appearance(Builder& b);
  void build_folders(Builder& b);
  void build_network(Builder& b);
  void build_torrents(Builder& b);
  void build_seeding(Builder& b);
  void build_scheduler(Builder& b);
  void build_other(Builder& b);
  void build_advanced(Builder& b);
  void load_page(Page& page);
  bool validate_page(PrefPage index, Page& page);
  void store_page(Page& page);
  void store_extras();
  void show_message(const QString& text, bool error);
  void changed();
  void set_dependents(Page& page, QWidget* check, bool on);
  void fill_advanced(bool shift);
  void advanced_selected();
  void advanced_store(bool (*edit)(Settings&, SettingId, const QString&), const QString& text);
  void refresh_advanced_row(QTreeWidgetItem* item);

  Settings& settings_;
  PreferencesServices services_;
  QTreeWidget* tree_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QPushButton* apply_ = nullptr;
  std::array<std::unique_ptr<Page>, kPrefPageCount> pages_;
  bool loading_ = false;
  QString last_message_;

  // Page extras.
  QComboBox* language_ = nullptr;
  QPushButton* associate_ = nullptr;
  QSpinBox* ratio_ = nullptr;
  QComboBox* seed_time_ = nullptr;
  WeekGridWidget* grid_ = nullptr;
  BossKeyEdit* boss_key_ = nullptr;
  QTreeWidget* advanced_list_ = nullptr;
  QLineEdit* advanced_value_ = nullptr;
  QRadioButton* advanced_true_ = nullptr;
  QRadioButton* advanced_false_ = nullptr;
  QPushButton* advanced_set_ = nullptr;
  QPushButton* advanced_reset_ = nullptr;
};

}  // namespace cx
