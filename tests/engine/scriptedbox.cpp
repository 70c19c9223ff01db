/*
 * Plays the box's side of the link for one write at a time. A call unstuffs the bytes, logs the
 * frame, takes the next scripted answer for its command byte, or a good one if none is left, and
 * turns it into timed replies and a vanish flag. The log and the queues last as long as the
 * object.
 */
#include "scriptedbox.h"

#include "linkframe.h"

#include <algorithm>

void ScriptedBox::queue(quint8 code, Answer answer, int times)
{
    for (int i = 0; i < times; ++i)
        script_[code].push_back(answer);
}

int ScriptedBox::count(quint8 code) const
{
    return int(std::count_if(frames_.begin(), frames_.end(),
                             [code](const QByteArray& f) { return f.size() > 3 && quint8(f[3]) == code; }));
}

QByteArray ScriptedBox::reply(quint8 code, const QByteArray& payload)
{
    return boxlink::adhead(boxlink::build_reply(code, payload));
}

QByteArray ScriptedBox::good_reply(quint8 code, int status, const QByteArray& frame) const
{
    switch (code) {
    case boxlink::cmd_info:
        return reply(code, identity_);
    case boxlink::cmd_write: {
        QByteArray payload(1, '\0');
        // Offsets count in the unstuffed frame: in A5 12 86 F2 00 00 A5 00 08, bytes 5 to 8 are 00
        // A5 00 08.
        payload.append(frame.mid(5, 4)); // the block's address
        payload.append(char(status));
        return reply(code, payload);
    }
    case boxlink::cmd_erase:
    case boxlink::cmd_check:
    case boxlink::cmd_test:
    case boxlink::cmd_ok: {
        QByteArray payload(1, '\0');
        payload.append(char(status));
        return reply(code, payload);
    }
    default:
        return QByteArray(); // the boot-entry frame gets no reply
    }
}

boxsim::Output ScriptedBox::operator()(const QByteArray& written)
{
    const QByteArray frame = boxlink::dehead(written);
    // Logged before the length check, so fragments show up in frames() though count() passes over
    // them.
    frames_.push_back(frame);
    boxsim::Output out;
    if (frame.size() < 4)
        return out;
    const quint8 code = quint8(frame[3]);
    Answer answer;
    auto it = script_.find(code);
    if (it != script_.end() && !it->second.empty()) {
        answer = it->second.front();
        it->second.pop_front();
    }
    QByteArray bytes;
    switch (answer.kind) {
    case Answer::Good: bytes = good_reply(code, 0, frame); break;
    case Answer::Status: bytes = good_reply(code, answer.status, frame); break;
    case Answer::Raw: bytes = answer.raw; break;
    case Answer::Silent: break;
    }
    // Silence means no reply entry at all, yet vanish below still applies, so the line can go away
    // without an answer.
    if (!bytes.isEmpty())
        out.replies.push_back({answer.delay, bytes});
    out.vanish = answer.vanish;
    return out;
}
