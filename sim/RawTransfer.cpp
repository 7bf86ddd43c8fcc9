// The main image as the unit takes it in update mode: a 4-byte header that tells the block count,
// then 65536-byte blocks, each acknowledged by one byte; then the restart into the new version.
#include "sim/UnitCore.h"

namespace hr5 {

namespace {
// Each block and the header are acknowledged with one byte: 0xFF to accept, 0x00 to reject.
const std::string kAccepted(1, '\xFF');
const std::string kRejected(1, '\x00');
}  // namespace

void SimulatedUnit::Impl::HandleRawHeader(const std::string& header, std::unique_lock<std::mutex>& lock) {
    Outcome o;
    o.command = SimCommand::RAW;
    o.frame = 0;
    message = Message::None;
    mainImage = header;
    // The header holds two little-endian 16-bit counts at bytes 0–1 and 2–3.
    const auto u16 = [&](std::size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(header[i])) |
               static_cast<unsigned>(static_cast<unsigned char>(header[i + 1])) << 8;
    };
    // Their sum times 1024 is the data length, rounded up to whole blocks. Counts of 100 and 28
    // give 131072 bytes, which is 2 blocks of 65536. Counts of 0 finish the update at once.
    const std::size_t dataLength = 1024u * (u16(0) + u16(2));
    rawBlocks = (dataLength + kSimRawBlock - 1) / kSimRawBlock;
    rawDone = 0;
    rawBlock.clear();
    o.reply = kAccepted;
    o.error = kRejected;
    if (!Deliver(o, header, lock)) return;
    rawActivity = SimClock::now();
    // A header answered badly, for instance by an injected fault, leaves the phase as it is.
    if (!lastReplyGood) return;
    if (rawBlocks == 0) {
        FinishUpdate();
    } else {
        phase = Phase::RawBlocks;
    }
}

void SimulatedUnit::Impl::HandleRawBlock(std::unique_lock<std::mutex>& lock) {
    Outcome o;
    o.command = SimCommand::RAW;
    o.frame = static_cast<int>(rawDone) + 1;
    mainImage += rawBlock;
    rawBlock.clear();
    o.error = kRejected;
    // The configured block index is rejected. Every other block first waits out the flash time
    // with the lock released, and a stop during that wait ends the handling.
    const bool reject = cfg.rejectRawBlock == static_cast<int>(rawDone);
    o.reply = reject ? o.error : kAccepted;
    const SimConfig c = cfg;
    if (!reject && c.flashTimePerBlock.count() > 0) {
        lock.unlock();
        const bool go = Pause(c.flashTimePerBlock);
        lock.lock();
        if (!go) return;
    }
    if (!Deliver(o, {}, lock)) return;
    rawActivity = SimClock::now();
    if (!lastReplyGood) {
        phase = Phase::AwaitHeader;  // the transfer is over; the unit waits for a new one
        return;
    }
    // The update finishes once all blocks counted from the header have been accepted.
    if (++rawDone == rawBlocks) FinishUpdate();
}

void SimulatedUnit::Impl::FinishUpdate() {
    updateDone = true;
    changed.notify_all();
    SimConfig before = cfg;
    before.versionText = version;
    // The relay areas are cleared only when configured and when the version before the update
    // belongs to series V2.
    if (cfg.updateFromV2ClearsRelayAreas && SimSeries(before) == "V2") {
        lArea.assign(lArea.size(), '0');
        rArea.assign(rArea.size(), '0');
    }
    // Input received so far is dropped. The unit then either stays silent or reboots until
    // `rebootUntil`.
    in.clear();
    message = Message::None;
    if (cfg.silentAfterUpdate) {
        phase = Phase::Silent;
        return;
    }
    phase = Phase::Rebooting;
    rebootUntil = SimClock::now() + cfg.rebootTime;
}

void SimulatedUnit::Impl::EndReboot() {
    phase = Phase::Normal;
    // A unit configured to report the wrong version keeps its old one. Otherwise it takes the
    // configured version, or the target version when none is given.
    if (!cfg.wrongVersionAfterUpdate) {
        version = cfg.versionAfterUpdate.empty() ? SimTargetVersionText(cfg) : cfg.versionAfterUpdate;
    }
    changed.notify_all();
}

}  // namespace hr5
