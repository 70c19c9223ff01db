/*
 * Builds the box's replies by laying out frames under the host's address.
 */
#include "replyframe.h"

#include "boxlink.h"

namespace boxsim {

QByteArray build_reply(quint8 command, const QByteArray& payload)
{
    return boxlink::lay_out_frame(boxlink::addr_pc, command, payload);
}

} // namespace boxsim
