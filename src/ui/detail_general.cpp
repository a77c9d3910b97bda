/*
 * Turns one torrent's details into the General page. general_texts formats every field's value
 * text. GeneralPage lays those texts out as label/value pairs in three titled grids, under a
 * GeneralBars widget that paints the downloaded and availability bars. show_details is the single
 * entry point for each refresh: it hands the details to the bars, which copy what they paint, and
 * rewrites only the value labels whose text changed, while a null pointer empties both. Each value
 * label carries its own Copy menu, which reads the shown text back through copy_text.
 */
#include "ui/detail_general.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "config/string_table.h"
#include "foundation/format.h"
#include "foundation/render.h"
#include "ui/detail_table.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

// Indices into the string table, read through text() and ui_text().
constexpr size_t kStrCopy = 220, kStrAvailabilityLabel = 221, kStrDone = 231, kStrDownloadedBar = 232,
                 kStrGeneralTitle = 233, kStrTotal = 238, kStrTrackerTitle = 261, kStrTransferTitle = 262,
                 kStrUpdating = 263, kStrConnected = 264;
// Labels, in GeneralField order.
constexpr size_t kLabels[kGeneralFieldCount] = {239, 243, 247, 240, 244, 248, 241, 245, 249, 242, 246, 250,
                                                 253, 254, 255, 260, 251, 257, 252, 259, 258, 256};
// Bar geometry in pixels: the height of each bar, the least room left of the bars for their
// labels, and the room kept right of them for the percentage and availability texts.
constexpr int kBarHeight = 22, kBarLeft = 80, kBarRightGap = 130;

// A limit of 0 shows as an empty cell rather than as a rate.
std::u16string rate_or_empty(uint32_t r) { return r == 0 ? std::u16string() : format_rate(r); }

}  // namespace

// The ratio is taken in thousandths by integer division, so 3 uploaded over 2 downloaded gives
// 1500, printed with three decimals. From 1000000 thousandths on, which is a ratio of 1000 or
// more, the infinity sign is shown instead.
std::u16string share_ratio_text(uint64_t uploaded, uint64_t downloaded) {
  // The same sign for "without bound" as the ETA's.
  if (downloaded == 0) return u"\u221E";
  const uint64_t ratio = uploaded * 1000 / downloaded;
  if (ratio >= 1000000) return u"\u221E";
  return wformat(u"%:.3d", static_cast<uint32_t>(ratio));
}

// The whole part is the holder count of the rarest pieces, and the fraction, in thousandths, is
// the share of pieces held by more peers than that. With least 2 and 3 of 4 pieces above it, this
// gives 2 and 3*1000/4 = 750. An empty vector gives an empty text.
std::u16string availability_text(const std::vector<uint8_t>& a) {
  if (a.empty()) return {};
  const uint8_t least = *std::min_element(a.begin(), a.end());
  const size_t above = static_cast<size_t>(std::count_if(a.begin(), a.end(), [least](uint8_t v) { return v > least; }));
  return wformat(u"%d.%.3d", least, static_cast<uint32_t>(above * 1000 / a.size()));
}

// A piece nobody has is red; any other is a blue whose red and green fall linearly from 224 to 32
// between the least and most counts. A least of 0 counts as 1, so missing pieces don't widen the
// scale, and span is at least 1, so equal counts never divide by zero. With least 1, most 5 and
// count 3: span 4, t 2, rg = 224 - 192*2/4 = 128, giving 0x8080FF.
BarColour availability_colour(uint8_t count, uint8_t least, uint8_t most) {
  if (count == 0) return 0xFF0000;
  // Pale for the rarest, deep blue for the most common.
  const int span = std::max(1, most - std::max<int>(least, 1));
  const int t = std::clamp(count - std::max<int>(least, 1), 0, span);
  const int rg = 224 - (224 - 32) * t / span;
  return static_cast<BarColour>(rg << 16 | rg << 8 | 255);
}

// Fields without a value, such as a zero limit or creation time, are left as empty strings.
std::array<std::u16string, kGeneralFieldCount> general_texts(const TorrentDetails& d) {
  const TorrentRow& r = d.row;
  std::array<std::u16string, kGeneralFieldCount> v;
  v[kGenTimeElapsed] = format_duration(r.run_time);
  // An ETA beyond the 32-bit range is clamped before formatting; a zero or negative ETA leaves the
  // field empty.
  v[kGenRemaining] = r.eta_seconds > 0 ? format_duration(static_cast<uint32_t>(std::min<int64_t>(r.eta_seconds, UINT32_MAX)))
                                       : std::u16string();
  v[kGenShareRatio] = share_ratio_text(r.uploaded, r.downloaded);
  v[kGenDownloaded] = format_size(r.downloaded, true);
  v[kGenDownSpeed] = format_rate(r.download_rate);
  v[kGenDownLimit] = rate_or_empty(r.download_limit);
  v[kGenUploaded] = format_size(r.uploaded, true);
  v[kGenUpSpeed] = format_rate(r.upload_rate);
  v[kGenUpLimit] = rate_or_empty(r.upload_limit);
  const std::u16string_view connected = text(kStrConnected);
  // Seeds and peers share one string-table pattern: the connected count, then the known count from
  // the details, then the swarm count.
  v[kGenSeeds] = wformat(connected, r.seeds_connected, d.seeds_known, r.seeds_in_swarm);
  // The peer count leaves out the connected seeds; the min keeps the subtraction from wrapping if
  // seeds ever exceed peers.
  v[kGenPeers] = wformat(connected, r.peers_connected - std::min(r.peers_connected, r.seeds_connected), d.peers_known,
                         r.peers_in_swarm);
  v[kGenWasted] = wformat(u"%s (%d hashfails)", format_size(r.wasted, false), r.hash_failures);
  v[kGenTrackerUrl] = d.tracker_url;
  v[kGenTrackerStatus] = d.tracker_status;
  // 0 shows the updating text. A positive value is shown as minutes and seconds, so 125 gives
  // 2:05. A negative value leaves the field empty.
  if (d.next_announce == 0) {
    v[kGenUpdateIn] = text(kStrUpdating);
  } else if (d.next_announce > 0) {
    v[kGenUpdateIn] = wformat(u"%d:%.2d", static_cast<uint32_t>(d.next_announce / 60), static_cast<uint32_t>(d.next_announce % 60));
  }
  v[kGenDhtStatus] = d.dht_status;
  v[kGenSaveAs] = r.save_path;
  // The wanted size comes first, then the bytes done. The full size is added only when it differs
  // from the wanted size.
  v[kGenTotalSize] = format_size(r.wanted_size, false) + u"  (" + format_size(r.done_bytes, false) + std::u16string(text(kStrDone));
  if (r.wanted_size != r.total_size) v[kGenTotalSize] += u"  (" + format_size(r.total_size, false) + std::u16string(text(kStrTotal));
  v[kGenPieces] = wformat(u"%d x ", r.piece_count) + format_size(r.piece_size, false);
  v[kGenCreatedOn] = d.created_on > 0 ? ui_date(static_cast<uint32_t>(d.created_on)) : std::u16string();
  // The 20-byte info hash is read as five big-endian 32-bit words and printed as five groups of
  // eight hex digits; copy_text removes the spaces again.
  uint32_t words[5];
  for (int i = 0; i < 5; ++i) {
    words[i] = uint32_t{r.info_hash[4 * i]} << 24 | uint32_t{r.info_hash[4 * i + 1]} << 16 |
               uint32_t{r.info_hash[4 * i + 2]} << 8 | r.info_hash[4 * i + 3];
  }
  v[kGenHash] = wformat(u"%.8X %.8X %.8X %.8X %.8X", words[0], words[1], words[2], words[3], words[4]);
  v[kGenComment] = d.comment;
  return v;
}

// The two bars at the top of the page.
class GeneralBars : public QWidget {
 public:
  // 2*22+8 = 52 pixels: the bars start at y 4 and y 28, which leaves 2 pixels below the second
  // bar.
  explicit GeneralBars(QWidget* parent) : QWidget(parent) { setFixedHeight(2 * kBarHeight + 8); }
  // Copies what the bars paint, so the details need not outlive this call. It also bumps
  // generation_, which goes to bar_have_ on every paint, so each set hands the cache a new value.
  void set(const TorrentDetails* d) {
    if (d == nullptr) {
      have_.clear();
      availability_.clear();
      progress_ = 0;
    } else {
      have_ = d->have;
      availability_ = d->availability;
      progress_ = d->row.progress_permille;
    }
    ++generation_;
    update();
  }

 protected:
  // The label column is as wide as the wider label plus 10, and at least 80. The bars end 130
  // pixels short of the right edge but are never narrower than 10 pixels.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The labels' room: 80 pixels, or what this font needs.
    const QString done_label = ui_text(kStrDownloadedBar), avail_label = ui_text(kStrAvailabilityLabel);
    const int left = std::max({kBarLeft, fontMetrics().horizontalAdvance(done_label) + 10,
                               fontMetrics().horizontalAdvance(avail_label) + 10});
    const int right = std::max(left + 10, width() - kBarRightGap);
    const QRect done(left, 4, right - left, kBarHeight), avail(left, 4 + kBarHeight + 2, right - left, kBarHeight);
    p.drawText(QRect(2, done.top(), left - 4, kBarHeight), Qt::AlignVCenter | Qt::AlignLeft, done_label);
    p.drawText(QRect(2, avail.top(), left - 4, kBarHeight), Qt::AlignVCenter | Qt::AlignLeft, avail_label);
    p.fillRect(done, QColor(240, 240, 255));
    p.fillRect(avail, QColor(240, 240, 255));
    // Without piece data the downloaded bar stays a plain background, with no progress strip and
    // no percentage.
    if (!have_.empty()) {
      // A 5-pixel strip on top shows the progress, the rest the pieces.
      const QRect strip(done.left(), done.top(), done.width(), 5);
      p.fillRect(strip, QColor(240, 240, 255));
      // The fill is width times permille over 1000, widened to 64 bits first; a 400-pixel strip at
      // 625 permille fills 250 pixels.
      p.fillRect(QRect(strip.left(), strip.top(), static_cast<int>(int64_t{strip.width()} * progress_ / 1000), 5),
                 QColor(80, 80, 255));
      // The pieces start 6 pixels down, one pixel below the 5-pixel strip.
      const QRect pieces = done.adjusted(0, 6, 0, 0);
      paint_bar(p, pieces, bar_have_.get(static_cast<uint32_t>(pieces.width()), have_.size(), generation_,
                                         [this](uint64_t i) -> BarColour { return have_[i] ? 0x5050FF : 0xF0F0FF; }));
      p.drawText(QRect(right + 4, done.top(), kBarRightGap - 6, kBarHeight), Qt::AlignVCenter | Qt::AlignLeft,
                 qstr(wformat(u"%:.1d %%", progress_)));
    }
    if (!availability_.empty()) {
      // The least and most counts are found again on each paint, and they fix the colour scale for
      // every piece.
      const auto [lo, hi] = std::minmax_element(availability_.begin(), availability_.end());
      const uint8_t least = *lo, most = *hi;
      // Unlike the have bar, this bar is rendered on every paint without a cache.
      paint_bar(p, avail, render_bar(static_cast<uint32_t>(avail.width()), availability_.size(), [&](uint64_t i) {
                  return availability_colour(availability_[i], least, most);
                }));
      p.drawText(QRect(right + 4, avail.top(), kBarRightGap - 6, kBarHeight), Qt::AlignVCenter | Qt::AlignLeft,
                 qstr(availability_text(availability_)));
    }
    // Frames are drawn last so the fills don't cover them; the -1 keeps each frame inside its
    // rectangle.
    p.setPen(QColor(128, 128, 128));
    p.drawRect(done.adjusted(0, 0, -1, -1));
    p.drawRect(avail.adjusted(0, 0, -1, -1));
  }

 private:
  std::vector<uint8_t> have_, availability_;
  uint32_t progress_ = 0;
  BarCache bar_have_;
  uint64_t generation_ = 0;
};

// Builds the bars and then three titled bands into one column inside a scroll area that fills the
// page. values_ gets a label for every field here, and show_details, value and copy_text all rely
// on that.
GeneralPage::GeneralPage(QWidget* parent) : QWidget(parent), bars_(new GeneralBars(this)) {
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(2, 2, 2, 2);
  column->setSpacing(2);
  column->addWidget(bars_);
  // Adds a heading and a grid for fields first..last, with per_row label/value pairs to a row. A
  // field at offset k from first goes to row k/per_row and column (k%per_row)*2, with its value in
  // the next column. In the transfer band, kGenDownloaded (k 3) lands at row 1, column 0.
  const auto band = [&](size_t title, int first, int last, int per_row) {
    auto* heading = new QLabel(ui_text(title));
    QFont bold(QStringLiteral("Tahoma"));
    bold.setBold(true);
    heading->setFont(bold);
    heading->setAutoFillBackground(true);
    QPalette pal = heading->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Mid));
    pal.setColor(QPalette::WindowText, pal.color(QPalette::BrightText));
    heading->setPalette(pal);
    heading->setContentsMargins(4, 1, 4, 1);
    column->addWidget(heading);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(1);
    for (int f = first; f <= last; ++f) {
      const int k = f - first, row = k / per_row, col = (k % per_row) * 2;
      auto* label = new QLabel(ui_text(kLabels[f]));
      auto* value = new QLabel;
      value->setTextFormat(Qt::PlainText);
      value->setTextInteractionFlags(Qt::TextSelectableByMouse);
      value->setContextMenuPolicy(Qt::CustomContextMenu);
      value->setMinimumWidth(40);
      // The Ignored width lets long values such as paths or comments be cut rather than widen the
      // page. Only the value columns stretch.
      value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      // Each value label gets its own menu with one Copy action, deleted when the menu closes. f
      // is captured so the action copies that field's text.
      connect(value, &QWidget::customContextMenuRequested, this, [this, value, f](const QPoint& pos) {
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(ui_text(kStrCopy), this, [this, f] {
          QApplication::clipboard()->setText(copy_text(static_cast<GeneralField>(f)));
        });
        menu->popup(value->mapToGlobal(pos));
      });
      values_[static_cast<size_t>(f)] = value;
      grid->addWidget(label, row, col);
      grid->addWidget(value, row, col + 1);
      grid->setColumnStretch(col + 1, 1);
    }
    column->addLayout(grid);
  };
  // Each band covers a contiguous run of GeneralField, from first to last, so the enum order
  // decides what each band shows.
  band(kStrTransferTitle, kGenTimeElapsed, kGenWasted, 3);
  band(kStrTrackerTitle, kGenTrackerUrl, kGenDhtStatus, 1);
  band(kStrGeneralTitle, kGenSaveAs, kGenComment, 2);
  column->addStretch(1);
  auto* scroll = new QScrollArea(this);
  scroll->setWidget(inner);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
}

// The bars are updated first, and also on null, so they clear along with the texts.
void GeneralPage::show_details(const TorrentDetails* d) {
  bars_->set(d);
  if (d == nullptr) {
    for (QLabel* v : values_) v->clear();
    return;
  }
  const auto texts = general_texts(*d);
  // Only changed texts are set, so labels whose values stay the same are left untouched between
  // refreshes.
  for (size_t f = 0; f < texts.size(); ++f) {
    const QString t = visible_text(texts[f]);
    if (values_[f]->text() != t) values_[f]->setText(t);
  }
}

// Reads the shown label text, so the result reflects the last show_details call.
QString GeneralPage::value(GeneralField f) const { return values_[static_cast<size_t>(f)]->text(); }

QString GeneralPage::copy_text(GeneralField f) const {
  QString t = value(f);
  if (f == kGenHash) t.remove(QLatin1Char(' '));
  return t;
}

}  // namespace cx
