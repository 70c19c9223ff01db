#pragma once

#include "boxlink.h"
#include "serialfacility.h"
#include "updateplan.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

// The update worker: carries out one update of the box on its own thread,
// following updateplan: step by step, announcing each step and ending with
// exactly one final event ("ans", 100 or 0). A worker runs once.
class MySerial : public QThread
{
    Q_OBJECT

public:
    // The facility defaults to the system's serial ports through QtSerialPort.
    explicit MySerial(const QString& fname = QString(),
                      std::shared_ptr<SerialFacility> facility = nullptr);
    // Stops a worker still running, waits for its thread, then closes the
    // port on the owner's thread.
    ~MySerial() override;

    // Asks the worker to stop, as QThread's own does, and also ends a pause
    // it is sleeping in at once. It hides QThread's: call it on a MySerial.
    void requestInterruption();

    void load_file(const QString& fname);
    // Gives the worker the image's bytes, read once by its owner, instead of
    // the file: the identity check then prepares these very bytes.
    void set_image(const QByteArray& bytes);
    // Fast mode, for kest-flash --fast only; set before start(). Each reply
    // read ends as soon as a whole reply frame is in (still within the read
    // time-out), bytes left over from an earlier exchange are dropped before
    // each request, and the erase step waits once for its reply over the time
    // its ten reads and pauses would take. The frames sent, their order, the
    // attempts and the events stay as they are.
    void set_fast(bool on) { fast = on; }
    // Update (the default) or verify, set before start(): a verify pass sends
    // an update's frames without the erase and write steps (updateplan::runs).
    void set_mode(updateplan::Mode m) { plan_mode = m; }
    updateplan::Mode mode() const { return plan_mode; }

    // Link operations on the worker's port.
    bool send_cmd(quint8 cmd, const QByteArray& payload = QByteArray(1, '\0'));
    std::optional<QByteArray> receive_ans(int n = boxlink::max_reply); // nullopt: the port failed
    static QByteArray adhead(const QByteArray& frame);
    static QByteArray dehead(const QByteArray& received);

    // The seven steps, in their order; each gives true when it succeeded.
    bool box_found();
    bool app_boot();
    bool app_info();
    bool app_erase();
    bool app_write();
    bool app_check();
    bool app_reboot();

    // Device name of the port where discovery found the box; empty if none.
    QString found_port() const { return com; }
    const QByteArray& prepared_image() const { return prog_data; }
    // The identity bytes of the last accepted info reply; empty when the box
    // never gave one. Read once the worker has finished.
    const QByteArray& box_identity() const { return box_id; }
    // True when the check step failed and the box had answered a check with
    // an accepted reply refusing the checksum: its flash does not hold the
    // image. Silence or unreadable replies alone never set it. Read once the
    // worker has finished.
    bool check_refused() const { return refused; }

signals:
    void state_signal(const QString& name, int value);

protected:
    void run() override;

private:
    using Step_fn = bool (MySerial::*)();
    // Announces a step with its event, then runs it and hands back its result.
    bool disp_msg_value(const QString& name, int value, Step_fn step);
    // True when the owner asked the worker to stop; checked before every
    // attempt and pause, so an interrupted worker sends nothing more.
    bool stopping() const;
    // Sleeps on the worker's thread in short slices, ending early on a stop request.
    void pause(std::chrono::milliseconds duration);
    // One exchange: send, read one reply, unstuff; nullopt when the port failed.
    std::optional<QByteArray> exchange(quint8 cmd, const QByteArray& payload);
    // The erase step's wait for its reply after one send.
    std::optional<QByteArray> erase_reply();

    QString file_name;
    std::unique_ptr<SerialLink> serial;
    QString com;
    QByteArray prog_data;
    std::optional<QByteArray> image_bytes; // set_image's bytes, used instead of file_name
    QByteArray box_id;
    bool refused = false;
    bool fast = false;
    updateplan::Mode plan_mode = updateplan::Mode::update;

    std::shared_ptr<SerialFacility> facility;
    // Taken at the end of run() and by the destructor after wait(): states in
    // plain C++ the order that QThread::wait() gives inside Qt, where thread
    // checkers cannot see it once the thread has already ended.
    std::mutex run_done;
};
