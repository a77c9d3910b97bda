// The tool bar's search box: a text box and a button whose drop-down picks
// the search engine from `search_list` (lines "name|url", empty lines are
// separators). A search opens the engine's URL with the escaped text in the
// system's browser, and only when that URL is http or https.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLineEdit;
class QToolButton;

namespace cx {

// The URL a search opens: engine `selected` (counting non-empty lines) of
// `list`, the trimmed text (1 to 1023 characters) percent-escaped after it.
// Nothing for empty or over-long text, an unknown engine, or a URL that is
// not http or https.
std::optional<QString> search_url(const QString& list, int selected, const QString& text);

class SearchBox : public QWidget {
  Q_OBJECT
 public:
  explicit SearchBox(QWidget* parent = nullptr);

  // The button is hidden when the list holds no engine.
  void set_engines(const QString& list, int selected);
  int selected() const { return selected_; }
  QLineEdit* edit() const { return edit_; }
  // Runs the search (the button and Enter): what search_url() gives is
  // handed to `open`, which the system's browser is by default.
  void run();
  void set_opener(std::function<void(const QString&)> open) { open_ = std::move(open); }

 signals:
  // An engine was picked from the drop-down (`search_list_sel`).
  void engine_chosen(int index);

 private:
  void rebuild_menu();

  QLineEdit* edit_ = nullptr;
  QToolButton* button_ = nullptr;
  QString list_;
  int selected_ = 0;
  std::function<void(const QString&)> open_;
};

}  // namespace cx
