// kvantor-sim: a substitute Kvantor register (or a line of several) on a serial device.
//
// The register runs on a thread of its own. It cuts the PC's frames from the line by their length
// byte, skipping a byte at a time over anything that is not a plausible frame, and answers:
//   - Poll to one of its numbers: the next answer queued for that number (FIFO), else silence;
//   - GoodsLoad / NameLoad to one of its numbers: stores the item, answers Ack;
//   - BaseRequest to one of its numbers: streams that number's base as BaseItem frames back to
//     back, then Ack;
//   - anything else (replies, Acks, frames for other numbers): recorded, not answered.
// Answers go out as soon as the frame that asks for them is complete, at the speed the device
// takes them. Each direction can be paced at the line's real 19200 baud (10 bit times a byte):
// what the register sends then goes out a byte at a time, each at the PC when its last bit would
// be; what the PC writes reaches the register only when a real line would have carried it (a
// frame is cut when its last byte is across). Both at once are a real line, as RS-232 is.
//
// Every frame read and every frame sent is recorded with its time; tests read the record with
// Frames() and wait on it with WaitFor(). All public member functions are thread-safe and may be
// called while the register runs.
//
// The pseudo-terminal mode: Start() opens a pty pair and keeps the master (the register's side);
// SlavePath() is the device to give a driver (KKM_COM<n>). The slave is set raw; the register does
// not keep the slave open, so a driver may open it with exclusive access, close it and open it
// again. While no one holds the slave, the master reports a hang-up; the register then looks again
// every 10 ms (and drops what it had not sent), so the first frame after an open may wait that
// long.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvsim {

using Clock = std::chrono::steady_clock;

constexpr int kItemCount = 1001;  // item numbers 0 to 1000
constexpr size_t kGoodsRecordSize = 55;
constexpr auto kByteTimeAt19200 = std::chrono::nanoseconds(520833);  // 10 bit times

// ---- Base -----------------------------------------------------------------------------------

// One item of a register's base.
struct Item {
    bool goodsLoaded = false;  // a GoodsLoad arrived (or the test set the goods block)
    bool nameLoaded = false;   // a NameLoad arrived (or the test set the name)
    // The 24-byte goods block in host order, the layout of a LinkNotify block: barcode (13),
    // price (LE 32), quantity (LE 32), flags, group, section. 0xFF in byte 0: no item.
    uint8_t goods[24] = {};
    // The name in Windows-1251 (converted back from code page 866 when loaded), zero-terminated
    // when shorter than 24 bytes. 0xFF in byte 0: no item (passed through unconverted).
    uint8_t name[24] = {};

    // Holds something: a goods block or a name that is not the "no item" marker.
    bool Set() const;

    std::string Barcode() const;  // up to 13 characters, up to the first 0
    std::string Name() const;     // Windows-1251, up to 24 bytes, up to the first 0
    uint32_t Price() const;
    uint32_t Quantity() const;
    uint8_t Flags() const { return goods[21]; }
    uint8_t Group() const { return goods[22]; }
    uint8_t Section() const { return goods[23]; }

    // An item with both parts set. name is Windows-1251 (at most 24 bytes are used), barcode at
    // most 13 characters; piece sets flags 0x80.
    static Item Make(std::string_view name1251, std::string_view barcode, uint32_t price,
                     uint32_t quantity, bool piece, uint8_t group, uint8_t section);
};

// A register's base: items 0 to 1000, indexed by item number.
using Base = std::vector<Item>;  // always kItemCount entries

Base EmptyBase();

// A handful of Russian goods (names in Windows-1251: "Хлеб", "Молоко", "Сахар", ...), some sold
// by weight and some in pieces, at item numbers 1 to 8.
Base SampleBase();

// ---- Goods file (55-byte records, little-endian, packed) --------------------------------------

struct GoodsRecord {
    int16_t code = 0;
    char name[25] = {};  // Windows-1251, zero-terminated
    uint32_t quantity = 0;
    uint32_t price = 0;
    int16_t section = 0;
    int16_t group = 0;
    char barcode[14] = {};  // zero-terminated
    uint16_t pieceGoods = 0;
};

// Decodes the whole records of a file image: n records from 55 × n + r bytes, the tail ignored.
std::vector<GoodsRecord> ParseGoodsRecords(std::span<const uint8_t> bytes);
void EncodeGoodsRecord(const GoodsRecord &record, uint8_t out[kGoodsRecordSize]);

// Reads a goods file. Returns false with a message in *error when the file cannot be read.
bool ReadGoodsFile(const std::string &path, std::vector<GoodsRecord> *records, std::string *error);
bool WriteGoodsFile(const std::string &path, const std::vector<GoodsRecord> &records,
                    std::string *error);

// Records to a base: each record goes to the item number of its code; codes outside 0..1000 are
// skipped (their count in *skipped when not null); a later record of the same code wins.
Base BaseFromRecords(const std::vector<GoodsRecord> &records, size_t *skipped = nullptr);
// The items of a base that are Set(), in item order, as records.
std::vector<GoodsRecord> RecordsFromBase(const Base &base);

// ---- Answers ---------------------------------------------------------------------------------

// What a register sends in answer to a Poll. Built for the number it is queued for, unless raw.
class Answer {
  public:
    static Answer GoodsQuery(uint32_t code);
    static Answer NameQuery(uint32_t code);
    // 13 characters as keyed; a shorter text is padded with 0 bytes, a longer one cut.
    static Answer BarcodeQuery(std::string_view barcode);
    static Answer ItemReport(uint8_t kind, uint8_t section, uint32_t code, uint32_t price,
                             uint32_t quantity);
    static Answer ShortReport(uint8_t kind, uint16_t value);
    static Answer Ack();
    // Any command with a payload in line order; the length comes from the codec's length table
    // and the payload is cut or padded with 0 to fit.
    static Answer Frame(uint8_t command, std::vector<uint8_t> payload);
    // Sent byte for byte, as given: a frame with a wrong length, a frame and junk, noise.
    static Answer Raw(std::vector<uint8_t> bytes);

    // The report of a schedule: the i-th (from 0) is an ItemReport when i is even (kind 0x10,
    // section i % 16, bytes 2 and 3 of the payload i and 0x5A, code i + 1, price 100 × (i + 1),
    // quantity 1000 × (i % 3 + 1)), else a ShortReport (kind 5, value i).
    static Answer ScheduledReport(size_t i);

    // The bytes on the line when sent by register `machine`.
    std::vector<uint8_t> Bytes(uint32_t machine) const;
    bool IsRaw() const { return raw_; }
    // An ItemReport or a ShortReport (not raw).
    bool IsReport() const;

  private:
    bool raw_ = false;
    uint8_t command_ = 0;
    std::vector<uint8_t> bytes_;  // payload, or the raw bytes
};

// ---- Record ----------------------------------------------------------------------------------

enum class Direction { FromPc, ToPc };

struct FrameRecord {
    Direction direction = Direction::FromPc;
    Clock::time_point time;  // when it was cut from the line / when it was handed to the line
    // When its first byte was read from the device, as the PC wrote it / when its first byte
    // was written to the device.
    Clock::time_point begun;
    uint8_t command = 0;         // byte 1 (0 when fewer than 2 bytes)
    uint32_t machine = 0;        // bytes 2 to 5, big-endian (0 when fewer than 6 bytes)
    std::vector<uint8_t> bytes;  // the whole frame as on the line (for raw answers: the bytes)
    // FromPc: the frame's sum is 0 (always true: frames that fail are skipped as garbage).
    // ToPc: false when a checksum fault was injected into it; for raw bytes, whether they sum
    // to 0.
    bool checksumOk = true;
    bool noise = false;  // ToPc: injected noise bytes (command and machine are then 0)

    // Bytes 7 to length − 2 (empty when the frame is shorter than 8 bytes).
    std::span<const uint8_t> Payload() const;
};

using Predicate = std::function<bool(const std::vector<FrameRecord> &)>;

// ---- Faults ----------------------------------------------------------------------------------

struct Faults {
    bool silent = false;                  // answer nothing at all: polls, loads, base requests
    std::vector<uint32_t> silentNumbers;  // these numbers answer nothing; the others go on
    int corruptNext = 0;      // the next n frames sent get a wrong checksum (counts down)
    bool corruptAll = false;  // every frame sent gets a wrong checksum
    std::vector<uint8_t> noiseBeforeAnswer;  // sent before every answer (Poll, load, stream)
    // Random noise bytes at random times (0: off): a burst of noiseBurst random bytes on average
    // every noiseInterval; a burst goes out between frames, never inside one.
    std::chrono::milliseconds noiseInterval{0};
    size_t noiseBurst = 3;
    int badBaseItemAt = -1;       // the k-th BaseItem of the next stream (from 0) gets a wrong
                                  // checksum; applies once, then resets to −1
    bool noAckLoads = false;      // loads are stored but never acknowledged
    int skipLoadAcks = 0;         // the next n loads are stored but not acknowledged (counts down)
    bool noAckStreamEnd = false;  // the stream of BaseItem frames ends without its Ack
    // The first load of this item number or a higher one turns `silent` on, unheard (-1: off).
    int silentFromItem = -1;
    int cutStreamAfter = -1;  // the stream falls silent after this many BaseItem frames
    // Answers to polls reach the PC late, as behind a device server that packs bytes: each one's
    // first byte goes out after a delay drawn evenly from answerDelayMin to answerDelayMax.
    std::chrono::milliseconds answerDelayMin{0};
    std::chrono::milliseconds answerDelayMax{0};
    // Answers to polls split by a relay: their first splitAnswerAt bytes, then a pause of
    // splitAnswerGap, then the rest (0: whole).
    size_t splitAnswerAt = 0;
    std::chrono::milliseconds splitAnswerGap{0};
};

// ---- The register ----------------------------------------------------------------------------

enum class StreamItems {
    Set,  // the items that are Set(), in item order
    All,  // all 1001 items; items not set go out as "no item" (0xFF in name and barcode)
};

struct Options {
    std::vector<uint32_t> numbers;  // factory numbers on this line; at least one
    std::string device;             // an existing device to open; empty: create a pty
    // pty only: a path kept as a symbolic link to the current slave, so that a driver configured
    // with it finds the register again after Vanish()/Reappear(). Empty: no link.
    std::string linkPath;
    bool pace = false;        // what the register sends, at 19200 baud (10 bit times a byte)
    bool paceFromPc = false;  // what the PC writes, at 19200 baud: with pace, a real line
    StreamItems stream = StreamItems::Set;
    bool answerAnyNumber = false;  // treat frames to any number (0xFFFFFFFF included) as to
                                   // numbers[0]
    uint32_t seed = 1;             // for random noise
    // A report stays the answer to every Poll of its number until the PC's Ack for it arrives,
    // as a register keeps a sale until it is acknowledged; the queue moves on only then.
    bool repeatReports = false;
    // Scheduled reports: reportCount reports (Answer::ScheduledReport 0, 1, 2 ...) for each
    // number, the next one due reportEvery after the one before (the first reportEvery after the
    // start), each raised by the first Poll of its number when nothing else is queued for it.
    size_t reportCount = 0;
    std::chrono::milliseconds reportEvery{0};
    // Called on the register's thread for every frame recorded, outside the register's lock (it
    // may call the register's accessors). For the program's printing.
    std::function<void(const FrameRecord &)> onFrame;
    // Called on the register's thread for bytes skipped as garbage.
    std::function<void(std::span<const uint8_t>)> onGarbage;
};

class Register {
  public:
    explicit Register(Options options);
    ~Register();  // stops

    Register(const Register &) = delete;
    Register &operator=(const Register &) = delete;

    // Opens the device (or creates the pty) and starts the thread. False with a message in
    // *error when the device cannot be opened or the options are unusable (no number).
    bool Start(std::string *error = nullptr);
    // Stops the thread and closes the device; returns once the thread has ended. Unsent output
    // is dropped. Safe to call twice.
    void Stop();
    bool Running() const;

    // The path a driver should open: the link path when set, else the pty slave, else the device.
    std::string DevicePath() const;
    // The pty slave's own path ("/dev/pts/N"); empty in device mode.
    std::string SlavePath() const;
    std::vector<uint32_t> Numbers() const;

    // Answers to polls, per number, first in first out. Queuing for a number that is not on the
    // line has no effect and returns false.
    bool Queue(uint32_t number, Answer answer);
    size_t Pending(uint32_t number) const;
    void ClearQueue(uint32_t number);

    // The base of one number (an empty base for a number not on the line).
    Base GetBase(uint32_t number) const;
    Item GetItem(uint32_t number, int index) const;
    bool SetBase(uint32_t number, Base base);  // resized to kItemCount
    bool SetItem(uint32_t number, int index, const Item &item);

    Faults GetFaults() const;
    void SetFaults(const Faults &faults);
    void SetPace(bool pace);
    void SetPaceFromPc(bool pace);
    void SetStreamItems(StreamItems which);

    // The record, oldest first, and its parts.
    std::vector<FrameRecord> Frames() const;
    size_t CountFrames(Direction direction, uint8_t command) const;
    size_t GarbageBytes() const;  // bytes skipped while cutting frames from the line
    // Reports of a number that the PC acknowledged (repeatReports), and scheduled reports raised.
    size_t ReportsAcknowledged(uint32_t number) const;
    size_t ScheduledRaised(uint32_t number) const;
    void ClearRecord();
    // Waits until pred holds on the record (tested at once, then after every change) or the
    // time-out passes. pred runs under the register's lock: it must not call the register.
    bool WaitFor(const Predicate &pred, std::chrono::milliseconds timeout) const;
    // Waits until `count` frames of `command` in `direction` are on the record.
    bool WaitForFrames(Direction direction, uint8_t command, size_t count,
                       std::chrono::milliseconds timeout) const;

    // The device vanishes: the master (or the device) is closed, so the driver's side hangs up.
    // Queues, base and record are kept. Reappear() opens a new pty (re-pointing linkPath, if any)
    // or reopens the device; false with a message when that fails.
    bool Vanish();
    bool Reappear(std::string *error = nullptr);

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// ---- Helpers for tests and the program ---------------------------------------------------------

// A frame (either direction) as one readable line: command name, number and decoded payload, names
// in UTF-8 (e.g. "GoodsLoad 12345 item 7 \"Хлеб\" price 4200 qty 1000 piece group 1 section 2").
std::string Describe(const FrameRecord &frame);
std::string CommandName(uint8_t command);
// One item of a number's base as a line, names in UTF-8 (e.g. "1001 item 7 \"Хлеб\" barcode
// \"46007\" price 4200 qty 1000 piece group 1 section 2", or "1001 item 7 no item").
std::string DescribeItem(uint32_t number, int index, const Item &item);

}  // namespace kvsim
