#include "replyframe.h"

#include "linkframe.h"

namespace boxsim {

QByteArray build_reply(quint8 command, const QByteArray& payload)
{
    Q_ASSERT(payload.size() <= 254); // the length byte counts command and payload
    QByteArray reply;
    reply.reserve(payload.size() + 5);
    reply.append(char(boxlink::FStart));
    reply.append(char(boxlink::addr_pc));
    reply.append(char(payload.size() + 1));
    reply.append(char(command));
    reply.append(payload);
    quint32 sum = 0;
    for (int i = 1; i < reply.size(); ++i)
        sum += quint8(reply.at(i));
    reply.append(char(sum & 0xFF));
    return reply;
}

} // namespace boxsim
