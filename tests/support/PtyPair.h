#pragma once
// A pseudo-terminal pair for tests: the slave is the "unit's port" a UnitLink opens, the test
// plays the unit on the master.
#include <chrono>
#include <string>

namespace hr5::test {

class PtyPair {
public:
    PtyPair();  // raw master, slave path ready to open
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int master() const { return master_; }
    // A descriptor of the slave side that the pair keeps open: for reading or changing the line's
    // settings as the tool left them.
    int slaveFd() const { return slaveKeeper_; }

    void Write(const std::string& bytes);
    // Reads until `count` bytes came or the time ran out.
    std::string Read(std::size_t count, std::chrono::milliseconds timeout);
    // Reads until a byte equal to `end` came (included) or the time ran out.
    std::string ReadUntil(char end, std::chrono::milliseconds timeout);
    void CloseMaster();

private:
    int master_ = -1;
    int slaveKeeper_ = -1;  // keeps the slave side alive between the tool's opens
    std::string slavePath_;
};

}  // namespace hr5::test
