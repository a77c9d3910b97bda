/*
 * Shows a text-entry dialog without blocking and calls a callback with the text on OK; Cancel
 * calls nothing. The "Add Peer" box is built on it: the typed text is parsed by add_peer_command,
 * and only a valid address and port reach the command sink.
 */
#include "ui/input_box.h"

#include <QInputDialog>
#include <QStringList>

#include "ui/ui_text.h"

namespace cx {
namespace {

constexpr size_t kStrOk = 65, kStrCancel = 66, kStrAddPeer = 524, kStrAddPeerPrompt = 525;

// Four decimal parts of 0..255 each, nothing else.
std::optional<uint32_t> dotted_ipv4(const QString& host) {
  // Splitting keeps empty parts, so "1..2.3" has an empty part and is rejected below, as are three
  // or five parts.
  const QStringList parts = host.split(QLatin1Char('.'));
  if (parts.size() != 4) return std::nullopt;
  uint32_t ip = 0;
  for (const QString& part : parts) {
    if (part.isEmpty() || part.size() > 3) return std::nullopt;
    for (QChar c : part)
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    const uint32_t v = part.toUInt();
    if (v > 255) return std::nullopt;
    ip = (ip << 8) | v;
  }
  return ip;
}

}  // namespace

QInputDialog* input_box(QWidget* parent, const QString& caption, const QString& prompt, const QString& initial,
                        std::function<void(const QString&)> done) {
  auto* box = new QInputDialog(parent);
  // The box deletes itself when closed, so the returned pointer is good only while it is open.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(caption);
  box->setLabelText(prompt);
  box->setTextValue(initial);
  box->setOkButtonText(ui_text(kStrOk));
  box->setCancelButtonText(ui_text(kStrCancel));
  QObject::connect(box, &QInputDialog::textValueSelected, box, [done = std::move(done)](const QString& text) {
    done(text);
  });
  // open() returns at once; `done` runs later, and only when textValueSelected fires.
  box->open();
  return box;
}

std::optional<cmd::AddPeer> add_peer_command(TorrentId id, const QString& typed) {
  const QString text = typed.trimmed();
  const qsizetype colon = text.indexOf(QLatin1Char(':'));
  const QString host = colon < 0 ? text : text.left(colon);
  uint32_t port = 0;
  if (colon >= 0) {
    bool ok = false;
    port = text.mid(colon + 1).trimmed().toUInt(&ok);
    if (!ok || port > 65535) return std::nullopt;
  }
  const std::optional<uint32_t> ip = dotted_ipv4(host.trimmed());
  if (!ip) return std::nullopt;
  return cmd::AddPeer{id, *ip, static_cast<uint16_t>(port)};
}

QInputDialog* ask_add_peer(QWidget* parent, TorrentId id, std::function<void(Command)> send) {
  return input_box(parent, ui_text(kStrAddPeer), ui_text(kStrAddPeerPrompt),
                   QString(), [id, send = std::move(send)](const QString& text) {
                     // Text that does not parse is dropped without a message, and no command is
                     // sent.
                     if (std::optional<cmd::AddPeer> c = add_peer_command(id, text)) send(*c);
                   });
}

}  // namespace cx
