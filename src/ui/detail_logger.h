// The Logger page: a virtual list over the application log ring, the
// logging mask of the peer traffic, and the logger menu.
#pragma once

#include <QAbstractListModel>
#include <QWidget>
#include <functional>

#include "session/log_ring.h"
#include "session/session_command.h"

class QListView;
class QMenu;

namespace cx {

// Bits 3, 15 and 18 of the logging mask: the verbose categories.
inline constexpr uint32_t kVerboseLogBits = (1u << 3) | (1u << 15) | (1u << 18);
// "Log Peer Traffic": 0 becomes every category but the verbose ones, any
// other mask 0.
uint32_t mask_after_log_peer_traffic(uint32_t mask);
// "Verbose": every other category on, the verbose ones inverted.
uint32_t mask_after_verbose(uint32_t mask);

class LogListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  LogListModel(const LogRing& ring, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // Takes in what the ring gained or lost since the last call.
  void refresh();

 private:
  const LogRing& ring_;
  int rows_ = 0;
  uint64_t added_ = 0;
};

class LoggerPage : public QWidget {
  Q_OBJECT
 public:
  using CommandSink = std::function<void(Command)>;
  LoggerPage(LogRing& ring, CommandSink send, QWidget* parent = nullptr);

  QMenu* build_menu(QWidget* parent);
  uint32_t mask() const { return mask_; }
  uint32_t only_ip() const { return only_ip_; }
  // The peers menu's "Log traffic to logging window".
  void follow_peer(uint32_t ipv4);
  void toggle_peer_traffic();
  void toggle_verbose();
  // Brings the list up to date with the ring; scrolls to the end when the
  // end was in view.
  void refresh();
  // The selected lines as shown, each followed by CR LF.
  QString selected_text() const;
  QListView* view() const { return view_; }
  LogListModel* model() const { return model_; }

 private:
  void send_mask();
  LogRing& ring_;
  CommandSink send_;
  uint32_t mask_ = 0;
  uint32_t only_ip_ = 0;
  LogListModel* model_;
  QListView* view_;
};

}  // namespace cx
