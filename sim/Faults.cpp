// The faults the simulated unit can be asked for: which frame they hit, how often, and what they
// do to the answer the unit had decided on.
#include "sim/UnitCore.h"

namespace hr5 {

// With no fault configured, or a command name that CommandNamed does not know, the result stays
// unarmed. A negative frame matches every frame, and `count` is how many times the fault may fire.
ArmedFault ArmedFault::From(const std::optional<SimFault>& fault) {
    ArmedFault armed;
    if (!fault) return armed;
    const std::optional<SimCommand> command = CommandNamed(fault->command);
    armed.armed = command.has_value();  // a name no frame has never fires
    armed.command = command.value_or(SimCommand::Unknown);
    armed.frame = fault->frame;
    armed.left = fault->count;
    return armed;
}

// `left` counts the firings that remain. 0 means used up, and a negative value never runs out.
// With count 2 the fault fires on the first two matching frames and then stops.
bool ArmedFault::Fires(SimCommand c, int f) {
    if (!armed || command != c) return false;
    if (frame >= 0 && frame != f) return false;
    if (left == 0) return false;
    if (left > 0) --left;
    return true;
}

void SimulatedUnit::Impl::ApplyConfig(const SimConfig& c) {
    cfg = c;
    noReply = ArmedFault::From(c.noReply);
    wrongCheck = ArmedFault::From(c.wrongCheck);
    errorReply = ArmedFault::From(c.errorReply);
    hangUp = ArmedFault::From(c.hangUp);
}

bool SimulatedUnit::Impl::Deliver(Outcome o, std::string_view bytes, std::unique_lock<std::mutex>& lock) {
    // Unplugging happens while the frame that will be number unplugAt is being delivered. That
    // frame is recorded without an answer, and the port moves.
    if (cfg.unplugAt != 0 && frames.size() + 1 == cfg.unplugAt) {
        o.answer = false;
        Record(o, bytes);
        MovePort(lock, true);
        return false;
    }
    if (hangUp.Fires(o.command, o.frame)) {
        o.answer = false;
        Record(o, bytes);
        HangUp();
        return false;
    }
    if (o.violation) o.reply = o.error;
    // An injected error answer also ends the message in progress, like a real refusal.
    if (!o.violation && errorReply.Fires(o.command, o.frame)) {
        o.reply = o.error;
        message = Message::None;
    }
    if (wrongCheck.Fires(o.command, o.frame) && o.reply.size() >= 4) {
        const bool amp = o.reply[o.reply.size() - 2] == '&';
        const std::size_t digits = o.reply[0] == '>' ? 4 : 2;
        // The first check digit is changed. For a "<" reply ending in "&\r", at = size − 1 − 1 −
        // 2. A '0' becomes '1'; any other digit becomes '0'.
        const std::size_t at = o.reply.size() - 1 - (amp ? 1 : 0) - digits;
        o.reply[at] = o.reply[at] == '0' ? '1' : '0';
    }
    if (noReply.Fires(o.command, o.frame)) o.answer = false;
    // Only an answered, valid reply that differs from the error form counts as good. The raw
    // transfer relies on this to decide whether to go on.
    lastReplyGood = o.answer && !o.violation && o.reply != o.error;
    Record(o, bytes);
    if (cfg.holdReplyTo != 0 && frames.size() == cfg.holdReplyTo) {
        const unsigned hold = ++holdsTaken;
        // Each hold waits for its own release number, or for the simulator to stop.
        changed.wait(lock, [&] { return holdsReleased >= hold || stopping; });
        if (stopping) return false;
    }
    if (!o.answer || o.reply.empty()) return true;
    // The configuration is copied so that Send can run with the lock released.
    const SimConfig c = cfg;
    lock.unlock();
    Send(o.reply, c);
    lock.lock();
    return true;
}

}  // namespace hr5
