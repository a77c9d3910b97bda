/*
 * Builds the tool bar's search widget and turns its text into a search URL. set_engines stores the
 * engine list and selected index, then rebuilds the drop-down, whose items update selected_ and
 * emit engine_chosen. The button click or Enter calls run, which passes list_, selected_ and the
 * edit's text to search_url and hands any URL to the open_ callback. The menu and search_url both
 * count engines over non-blank lines only, so a menu index and a search_url index name the same
 * line.
 */
#include "ui/search_box.h"

#include <QActionGroup>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <QUrl>

#include "ui/ui_text.h"

namespace cx {
namespace {

constexpr int kBoxWidth = 120;
// Also set as the edit's maximum length, so typed text stays within what search_url accepts.
constexpr qsizetype kMaxSearchText = 1023;

// CRLF becomes LF before splitting, so lists saved with either line ending give the same lines.
QStringList lines_of(const QString& list) {
  QString normalised = list;
  normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return normalised.split(QLatin1Char('\n'));
}

}  // namespace

std::optional<QString> search_url(const QString& list, int selected, const QString& text) {
  const QString query = text.trimmed();
  if (query.isEmpty() || query.size() > kMaxSearchText || selected < 0) return std::nullopt;
  int index = 0;
  for (const QString& line : lines_of(list)) {
    if (line.trimmed().isEmpty()) continue;
    // Only non-blank lines are counted: with list "a|x\n\nb|y" and selected 1, the line "b|y" is
    // used, as in the menu.
    if (index++ != selected) continue;
    const qsizetype bar = line.indexOf(QLatin1Char('|'));
    if (bar < 0) return std::nullopt;
    const QString url = line.mid(bar + 1).trimmed() + QString::fromLatin1(QUrl::toPercentEncoding(query));
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    // Any scheme other than http or https, or a URL without a host, gives nothing, so a list line
    // cannot make open_ launch anything else.
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        parsed.host().isEmpty())
      return std::nullopt;
    return url;
  }
  return std::nullopt;
}

SearchBox::SearchBox(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 6, 0);
  row->setSpacing(2);
  button_ = new QToolButton(this);
  button_->setObjectName(QStringLiteral("search_button"));
  button_->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  button_->setPopupMode(QToolButton::MenuButtonPopup);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("search_text"));
  edit_->setFixedWidth(kBoxWidth);
  edit_->setMaxLength(static_cast<int>(kMaxSearchText));
  row->addWidget(button_);
  row->addWidget(edit_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The default opener; set_opener replaces it.
  open_ = [](const QString& url) { QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode)); };
  connect(button_, &QToolButton::clicked, this, &SearchBox::run);
  connect(edit_, &QLineEdit::returnPressed, this, &SearchBox::run);
}

void SearchBox::set_engines(const QString& list, int selected) {
  list_ = list;
  selected_ = selected;
  rebuild_menu();
}

void SearchBox::rebuild_menu() {
  auto* menu = new QMenu(this);
  auto* group = new QActionGroup(menu);
  int index = 0;
  for (const QString& line : lines_of(list_)) {
    if (line.trimmed().isEmpty()) {
      menu->addSeparator();
      continue;
    }
    const QString name = line.section(QLatin1Char('|'), 0, 0);
    // The name is the text before the first bar, or the whole line when there is none. A '&' is
    // doubled so it shows literally instead of marking a shortcut key.
    QAction* a = menu->addAction(visible_text(u16(name), 64).replace(QLatin1Char('&'), QStringLiteral("&&")));
    a->setCheckable(true);
    a->setChecked(index == selected_);
    group->addAction(a);
    // The index is captured by value, so each item reports its own position. The exclusive
    // QActionGroup keeps one item checked.
    connect(a, &QAction::triggered, this, [this, index] {
      selected_ = index;
      emit engine_chosen(index);
    });
    ++index;
  }
  // The menus are parented to this widget, so the old one is deleted here; otherwise every rebuild
  // would leave one behind.
  delete button_->menu();
  button_->setMenu(menu);
  button_->setVisible(index > 0);
}

void SearchBox::run() {
  if (const std::optional<QString> url = search_url(list_, selected_, edit_->text())) open_(*url);
}

}  // namespace cx
