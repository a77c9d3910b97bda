/*
 * Builds the two-tab properties dialog for one torrent from a TorrentRow and its tracker tiers,
 * and turns the edited widgets back into session commands. The constructor fills every widget from
 * the row and keeps a copy of that row and of the tracker text it showed. commands() later
 * compares each widget with those copies, so only changed fields produce commands. The two free
 * functions convert between tracker tiers and the tracker box text: one URL a line, a blank line
 * between tiers.
 */
#include "ui/torrent_properties_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "config/string_table.h"
#include "foundation/format.h"
#include "ui/seeding_time_box.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

constexpr size_t kStrCaption = 183, kStrOk = 184, kStrCancel = 185, kStrRunGroup = 187, kStrRunPrompt = 188,
                 kStrBrowse = 189, kStrTrackers = 190, kStrBandwidth = 191, kStrMaxUp = 192, kStrMaxDown = 193,
                 kStrSlots = 194, kStrSeedWhile = 195, kStrOverride = 196, kStrRatio = 197, kStrSeedTime = 198,
                 kStrOther = 199, kStrSuperSeeding = 200, kStrDht = 201,
                 kStrTabs = 523, kStrSelectFile = 30;
// Highest KiB value whose byte count, times 1024, still fits in uint32_t; the rate boxes are
// clamped to it before multiplying.
constexpr uint32_t kMaxKib = UINT32_MAX / 1024;

// Text that is not a number counts as 0.
uint32_t number(const QLineEdit* e, uint32_t max = UINT32_MAX) {
  bool ok = false;
  // Leading and trailing spaces are ignored. A negative number, a fraction or other text fails
  // toULongLong and yields 0. Values above max are clamped: with max kMaxKib, 5000000 stays
  // 5000000 but 9999999 becomes 4194303.
  const qulonglong v = e->text().trimmed().toULongLong(&ok);
  return ok ? static_cast<uint32_t>(std::min<qulonglong>(v, max)) : 0;
}

QLineEdit* number_box(QWidget* parent, const QString& text) {
  auto* e = new QLineEdit(text, parent);
  e->setMaximumWidth(90);
  return e;
}

}  // namespace

// Empty tiers produce no block, so they never add extra blank lines. Tiers {a, b} and {c} give a
// and b on two lines, a blank line, then c.
QString tracker_box_text(const TrackerTiers& tiers) {
  QStringList blocks;
  for (const auto& tier : tiers) {
    QStringList lines;
    for (const std::u16string& url : tier) lines << qstr(url);
    if (!lines.isEmpty()) blocks << lines.join(QLatin1Char('\n'));
  }
  return blocks.join(QStringLiteral("\n\n"));
}

TrackerTiers tracker_box_tiers(const QString& text) {
  TrackerTiers tiers;
  // open_new starts true so the first non-blank line opens a tier, and any run of blank lines
  // opens just one new tier.
  bool open_new = true;
  for (QString line : text.split(QLatin1Char('\n'))) {
    line = line.trimmed();
    if (line.isEmpty()) {
      open_new = true;
      continue;
    }
    if (open_new) tiers.emplace_back();
    open_new = false;
    const std::u16string url = u16(line);
    // A URL twice in the box is one tracker.
    const bool known = std::any_of(tiers.begin(), tiers.end(), [&](const auto& tier) {
      return std::find(tier.begin(), tier.end(), url) != tier.end();
    });
    if (!known) tiers.back().push_back(url);
  }
  // A tier whose only lines were repeats stays empty and is removed here: lines a, blank, a give
  // {a} rather than {a}, {}.
  std::erase_if(tiers, [](const auto& tier) { return tier.empty(); });
  return tiers;
}

TorrentPropertiesDialog::TorrentPropertiesDialog(const TorrentRow& row, const TrackerTiers& tiers, bool dht_global,
                                                 const QStringList& run_history, QWidget* parent)
    : QDialog(parent), row_(row) {
  setWindowTitle(ui_text(kStrCaption));
  auto* top = new QVBoxLayout(this);
  auto* tabs = new QTabWidget(this);
  std::vector<QString> names;
  for (const QString& n : ui_text_list(kStrTabs))
    if (!n.isEmpty()) names.push_back(n);
  // Empty titles were skipped above; the list is then padded or cut to exactly two, so names[0]
  // and names[1] below are always valid. A missing title becomes an empty tab label.
  names.resize(2);

  auto* general = new QWidget(tabs);
  auto* g = new QVBoxLayout(general);
  auto* tracker_group = new QGroupBox(ui_text(kStrTrackers).trimmed(), general);
  auto* tl = new QVBoxLayout(tracker_group);
  trackers_ = new QPlainTextEdit(tracker_group);
  // Kept so commands() can tell an edited box from an untouched one by comparing text.
  original_trackers_ = tracker_box_text(tiers);
  trackers_->setPlainText(original_trackers_);
  trackers_->setTabChangesFocus(true);
  tl->addWidget(trackers_);
  g->addWidget(tracker_group, 1);

  auto* bandwidth = new QGroupBox(ui_text(kStrBandwidth).trimmed(), general);
  auto* bf = new QFormLayout(bandwidth);
  // Limits are shown in KiB, bytes divided by 1024 and rounded down, and commands() multiplies
  // them back.
  upload_ = number_box(bandwidth, QString::number(row.upload_limit / 1024));
  download_ = number_box(bandwidth, QString::number(row.download_limit / 1024));
  // Zero slots shows an empty box; commands() reads empty text as 0 again, so an untouched box
  // matches the row.
  slots_ = number_box(bandwidth, row.upload_slots == 0 ? QString() : QString::number(row.upload_slots));
  bf->addRow(ui_text(kStrMaxUp), upload_);
  bf->addRow(ui_text(kStrMaxDown), download_);
  bf->addRow(ui_text(kStrSlots), slots_);
  g->addWidget(bandwidth);

  auto* seed = new QGroupBox(ui_text(kStrSeedWhile).trimmed(), general);
  auto* sl = new QVBoxLayout(seed);
  override_ = new QCheckBox(ui_text(kStrOverride), seed);
  override_->setChecked(row.seed_override);
  auto* goal = new QHBoxLayout;
  // The box shows wanted_ratio divided by 10 and commands() multiplies by 10, so 1505 shows as 150
  // and reads back as 1500.
  ratio_ = number_box(seed, QString::number(row.wanted_ratio / 10));
  seed_time_ = new QComboBox(seed);
  add_seeding_time_items(seed_time_);
  seed_time_->setCurrentIndex(seeding_time_index(row.wanted_seed_time));
  goal->addWidget(new QLabel(ui_text(kStrRatio), seed));
  goal->addWidget(ratio_);
  goal->addWidget(new QLabel(ui_text(kStrSeedTime), seed));
  goal->addWidget(seed_time_);
  goal->addStretch(1);
  sl->addWidget(override_);
  sl->addLayout(goal);
  const auto follow_override = [this](bool on) {
    ratio_->setEnabled(on);
    seed_time_->setEnabled(on);
  };
  // Called once by hand because toggled fires only on later changes; the ratio and time fields
  // start disabled when the override is off.
  follow_override(row.seed_override);
  connect(override_, &QCheckBox::toggled, this, follow_override);
  g->addWidget(seed);

  auto* other = new QGroupBox(ui_text(kStrOther).trimmed(), general);
  auto* ol = new QHBoxLayout(other);
  super_ = new QCheckBox(ui_text(kStrSuperSeeding), other);
  super_->setChecked(row.super_seeding);
  dht_ = new QCheckBox(ui_text(kStrDht), other);
  // A private torrent always shows DHT unchecked and disabled; otherwise the box can be changed
  // only when DHT is on globally.
  dht_->setChecked(row.dht_allowed && !row.is_private);
  dht_->setEnabled(dht_global && !row.is_private);
  ol->addWidget(super_);
  ol->addWidget(dht_);
  ol->addStretch(1);
  g->addWidget(other);
  tabs->addTab(general, names[0]);

  auto* advanced = new QWidget(tabs);
  auto* a = new QVBoxLayout(advanced);
  auto* run_group = new QGroupBox(ui_text(kStrRunGroup).trimmed(), advanced);
  auto* rl = new QVBoxLayout(run_group);
  rl->addWidget(new QLabel(ui_text(kStrRunPrompt), run_group));
  auto* run_row = new QHBoxLayout;
  run_ = new QComboBox(run_group);
  run_->setEditable(true);
  run_->addItems(run_history);
  // Set after the history items so the row's own program, not the first history entry, is the text
  // shown.
  run_->setEditText(qstr(row.run_program));
  auto* browse = new QPushButton(ui_text(kStrBrowse), run_group);
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString f = QFileDialog::getOpenFileName(this, ui_text(kStrSelectFile));
    // An empty result means the file dialog was cancelled, which leaves the text as it was.
    if (!f.isEmpty()) run_->setEditText(f);
  });
  run_row->addWidget(run_, 1);
  run_row->addWidget(browse);
  rl->addLayout(run_row);
  a->addWidget(run_group);
  a->addStretch(1);
  tabs->addTab(advanced, names[1]);
  top->addWidget(tabs, 1);

  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(ui_text(kStrOk), QDialogButtonBox::AcceptRole);
  buttons->addButton(ui_text(kStrCancel), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  top->addWidget(buttons);
  resize(480, 560);
}

QString TorrentPropertiesDialog::run_program() const { return run_->currentText().trimmed(); }

std::vector<Command> TorrentPropertiesDialog::commands() const {
  std::vector<Command> out;
  const TorrentId id = row_.id;
  // The rate boxes are clamped to kMaxKib before the multiply by 1024, so the product stays within
  // uint32_t.
  const cmd::SetLimits limits{id, number(upload_, kMaxKib) * 1024, number(download_, kMaxKib) * 1024,
                              number(slots_)};
  if (limits.upload != row_.upload_limit || limits.download != row_.download_limit ||
      limits.upload_slots != row_.upload_slots)
    out.emplace_back(limits);
  if (super_->isChecked() != row_.super_seeding) out.emplace_back(cmd::SetSuperSeeding{id, super_->isChecked()});

  cmd::SetTorrentOptions options;
  options.id = id;
  // The tiers are rebuilt only when the text changed: an untouched box keeps
  // the order the trackers have now.
  if (trackers_->toPlainText() != original_trackers_) options.trackers = tracker_box_tiers(trackers_->toPlainText());
  // A disabled box, for a private torrent or with DHT off globally, never sends a DHT change, even
  // if its checked state differs from the row.
  if (dht_->isEnabled() && dht_->isChecked() != row_.dht_allowed) options.dht = dht_->isChecked();
  const cmd::SetTorrentOptions::Seeding seeding{
      override_->isChecked(), number(ratio_, UINT32_MAX / 10) * 10,
      seeding_time_choices()[static_cast<size_t>(std::max(0, seed_time_->currentIndex()))]};
  // With the override off, ratio and time edits are ignored. With it on, the ratio is compared
  // against wanted_ratio rounded down to a multiple of 10, matching what the box showed. So an
  // untouched 1505, shown as 150 and read as 1500, counts as unchanged.
  if (seeding.override_global != row_.seed_override ||
      (seeding.override_global &&
       (seeding.ratio_permille != row_.wanted_ratio / 10 * 10 ||
        seed_time_->currentIndex() != seeding_time_index(row_.wanted_seed_time))))
    options.seeding = seeding;
  if (u16(run_program()) != row_.run_program) options.run_program = u16(run_program());
  // Each options member is optional, and the command is sent only if at least one of them was set
  // above.
  if (options.trackers || options.dht || options.seeding || options.run_program) out.emplace_back(std::move(options));
  return out;
}

}  // namespace cx
