#pragma once

#include <boxemulator.h>

#include <QByteArray>

#include <chrono>
#include <deque>
#include <map>
#include <vector>

// A box for the worker's unit tests: answers every command well unless the
// test queued other answers for that command, which are used in turn.
class ScriptedBox
{
public:
    struct Answer
    {
        enum Kind { Good, Silent, Status, Raw } kind = Good;
        int status = 0;                 // Status: the status byte to report
        QByteArray raw;                 // Raw: sent as it stands
        std::chrono::milliseconds delay{0};
        bool vanish = false;            // the line goes away after this answer
    };

    explicit ScriptedBox(QByteArray identity) : identity_(std::move(identity)) {}

    void queue(quint8 code, Answer answer, int times = 1);
    boxsim::Output operator()(const QByteArray& written);

    // Unstuffed frames received, in order.
    const std::vector<QByteArray>& frames() const { return frames_; }
    int count(quint8 code) const;

    // A well-formed, stuffed reply from the box.
    static QByteArray reply(quint8 code, const QByteArray& payload);
    QByteArray good_reply(quint8 code, int status, const QByteArray& frame) const;

private:
    QByteArray identity_;
    std::map<quint8, std::deque<Answer>> script_;
    std::vector<QByteArray> frames_;
};
