#!/usr/bin/python3
"""Reads the running updater window over the AT-SPI bus as a screen reader
does: finds the application, walks its tree, presses Upgrade through the
button's action, follows the progress bar's value and reads the result
dialog, then closes it with its button. Prints each tree it read. Exits 0
when everything a reader needs was there, 1 with the reason otherwise.

Usage: walk.py APP_NAME
"""
import sys
import time

import pyatspi
from gi.repository import GLib

APP = sys.argv[1]
# The window's texts in Chinese, the language it starts in.
EXIT, LANGUAGE, UPGRADE = "退出", "语言", "升级"
PANE, GAUGE = "升级中", "升级进度"
COMPLETED, FAILED, CLOSE, OK, RETRY = "升级成功！", "升级失败！", "关闭", "OK", "重试"
HIDDEN_COPY = "V1.0-copy"  # the title's covered strip: never read
INTERVAL = 0.25  # seconds: the gauge sends a value event at most this often


class Failed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failed(what)


def wait_for(what, find, seconds=30.0):
    """Polls find() until it returns something, as a reader waits for a window."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = find()
        if found:
            return found
        pause(0.1)
    raise Failed("not found within %.0f s: %s" % (seconds, what))


def pause(seconds):
    """Sleeps while handing the bus's events to their listeners."""
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.01)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def nodes(node, shown_only=True):
    """Depth first, as a reader's review walks."""
    if shown_only and not showing(node):
        return
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from nodes(child, shown_only)


def line(node, depth):
    text = "%s%s \"%s\"" % ("  " * depth, node.getRoleName(), node.name)
    if node.description:
        text += " description \"%s\"" % node.description
    try:
        value = node.queryValue()
        text += " value %g (%g..%g)" % (value.currentValue, value.minimumValue, value.maximumValue)
    except NotImplementedError:
        pass
    if node.getState().contains(pyatspi.STATE_FOCUSED):
        text += " focused"
    return text.replace("\n", "\\n")


def dump(title, node, depth=0, out=None):
    top = out is None
    out = [] if top else out
    if showing(node):
        out.append(line(node, depth))
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                dump(title, child, depth + 1, out)
    if top:
        print("== %s\n%s" % (title, "\n".join(out)), flush=True)


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == APP:
            return a
    return None


def find(root, role, name=None, shown_only=True):
    for n in nodes(root, shown_only):
        if n.getRole() == role and (name is None or n.name == name):
            return n
    return None


def focused(root):
    for n in nodes(root):
        if n.getState().contains(pyatspi.STATE_FOCUSED):
            return n
    return None


def window_of(application, role):
    for i in range(application.childCount):
        w = application.getChildAtIndex(i)
        if w is not None and w.getRole() == role and showing(w):
            return w
    return None


def press(button):
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    check(names, "%s has no action" % button.name)
    action.doAction(0)


def main():
    application = wait_for("the application %s on the bus" % APP, app)
    frame = wait_for("its main window", lambda: window_of(application, pyatspi.ROLE_FRAME))
    dump("start page", frame)

    # Every control on screen is named; the list says what it chooses.
    for n in nodes(frame):
        if n.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_PROGRESS_BAR):
            check(n.name, "unnamed %s" % n.getRoleName())
    check(find(frame, pyatspi.ROLE_PUSH_BUTTON, EXIT), "exit button named %s" % EXIT)
    combo = find(frame, pyatspi.ROLE_COMBO_BOX)
    check(combo is not None and combo.description == LANGUAGE, "language list described as %s, not %r" % (LANGUAGE, combo and combo.description))
    check(all(n.name != HIDDEN_COPY for n in nodes(frame, shown_only=False)), "the hidden copy is in the tree")

    # A reader listens for the bar's value changes: Qt sends them only then.
    # An event names its source, not the value: the reader reads the value
    # as it handles the event, which on a busy bus is later than it was sent,
    # so the events are judged by the values the gauge took, not by when they
    # came.
    heard = []

    def on_value(event):
        if event.source.getRole() == pyatspi.ROLE_PROGRESS_BAR:
            heard.append(event.source.queryValue().currentValue)

    pyatspi.Registry.registerEventListener(on_value, "object:property-change:accessible-value")

    # Upgrade pressed as a reader's user does, through the button's action.
    upgrade = find(frame, pyatspi.ROLE_PUSH_BUTTON, UPGRADE)
    check(upgrade, "Upgrade button named %s" % UPGRADE)
    pressed = time.monotonic()
    press(upgrade)

    pane = wait_for("the progress pane", lambda: find(frame, pyatspi.ROLE_PANEL, PANE), 10)
    gauge = find(pane, pyatspi.ROLE_PROGRESS_BAR, GAUGE)
    check(gauge, "progress bar named %s in the pane" % GAUGE)
    value = gauge.queryValue()
    check((value.minimumValue, value.maximumValue) == (0, 100), "progress bar from 0 to 100")
    dumped = False
    values = []
    dialog = None
    end = time.monotonic() + 120
    while dialog is None and time.monotonic() < end:
        if showing(gauge):
            v = value.currentValue
            if not values or values[-1] != v:
                values.append(v)
            if not dumped and v >= 50:
                dump("progress page", frame)
                dumped = True
        dialog = window_of(application, pyatspi.ROLE_DIALOG)
        pause(0.05)
    check(dialog is not None, "no result dialog within 120 s")
    # The gauge's last value, which the dialog comes after.
    last = value.currentValue
    if not values or values[-1] != last:
        values.append(last)
    print("progress bar values read: %s" % " ".join("%g" % v for v in values), flush=True)
    check(values == sorted(values), "the value went down")
    check(len(values) >= 3, "the value did not move")

    # The last value goes out at most one interval after the gauge took it.
    # Then a call to the window is answered after every event it sent before
    # (the bus keeps one sender's messages in order): once its answer is in
    # and the events before it handled, the bus has delivered them all. A busy
    # window may send later still: the reader waits for it, as a reader would.
    seen_dialog = time.monotonic()
    pause(INTERVAL)
    end = seen_dialog + 20
    while True:
        check(value.currentValue == last, "the value moved after the dialog")
        pause(0.05)
        if (heard and heard[-1] == last) or time.monotonic() > end:
            break
    delivered = time.monotonic()
    print("value events heard: %d, the gauge's value as each was handled: %s"
          % (len(heard), " ".join("%g" % v for v in heard)), flush=True)
    check(len(heard) >= 3, "fewer than 3 value events heard")
    check(all(0 <= v <= last for v in heard), "a value event outside the values the gauge took")
    check(heard == sorted(heard), "the value events went down")
    # One event per interval at most: no more than the time from the press to
    # the last delivery holds.
    most = 1 + int((delivered - pressed) / INTERVAL)
    check(len(heard) <= most, "%d value events in %.1f s, more than one per %g s"
          % (len(heard), delivered - pressed, INTERVAL))
    check(heard[-1] == last, "the last value event is not the gauge's last value %g" % last)

    # The dialog announces the outcome by its name, as its text shows it,
    # with the focus on its button.
    button = wait_for("the dialog's focus", lambda: focused(dialog), 10)
    dump("result dialog", dialog)
    check(button.getRole() == pyatspi.ROLE_PUSH_BUTTON and button.name in (OK, RETRY),
          "focus on %s %r, not the dialog's button" % (button.getRoleName(), button.name))
    check(dialog.name in (COMPLETED, FAILED), "dialog named %r" % dialog.name)
    check(find(dialog, pyatspi.ROLE_LABEL, dialog.name), "dialog's text %s" % dialog.name)
    check(find(dialog, pyatspi.ROLE_PUSH_BUTTON, CLOSE), "dialog's exit button named %s" % CLOSE)
    check(dialog.name == FAILED or values[-1] == 100, "success dialog but the bar ended at %g" % values[-1])
    press(button)
    wait_for("the start page again", lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, UPGRADE), 10)
    print("outcome: %s" % dialog.name, flush=True)


if __name__ == "__main__":
    try:
        main()
    except Failed as failure:
        print("walk: FAILED: %s" % failure, flush=True)
        sys.exit(1)
