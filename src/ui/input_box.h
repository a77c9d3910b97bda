// The toolkit's input box (a caption, a prompt, an edit box, "&OK" and
// "&Cancel"), asked without blocking: `done` gets the text on OK. And the
// two boxes the window asks with it: a new label and a peer to add.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "session/session_command.h"

class QInputDialog;
class QWidget;

namespace cx {

QInputDialog* input_box(QWidget* parent, const QString& caption, const QString& prompt, const QString& initial,
                        std::function<void(const QString&)> done);

// "IP:port" typed into the "Add Peer" box: the text before ':' is the
// address (dotted IPv4), the number after it the port, 0 without one.
// Nothing for an address that is not one, or a port above 65535.
std::optional<cmd::AddPeer> add_peer_command(TorrentId id, const QString& typed);

// "Add Peer": the peer typed goes to `send` as cmd::AddPeer for `id`.
QInputDialog* ask_add_peer(QWidget* parent, TorrentId id, std::function<void(Command)> send);

}  // namespace cx
