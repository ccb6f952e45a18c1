/*
 * Fakes the engine's scan and file copy. FakeRecoveryController::StartDataRecovery walks a fake
 * tree into a parent-first node list and publishes it to the directory tree in batches, sending
 * one progress record per block and then a finished record. GetDataRecovery gives FakeDataRecovery
 * objects that share the controller's copy script. SetRecoverNode points a recovery object at a
 * node; RecoverTo or RecoverToFile then writes that node's generated bytes to a descriptor, step
 * by step, following the script's fail and wait names.
 */
#include "support/FakeRecovery.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "bridge/Operation/KXUIOperation.h"
#include "engine/Common/IDrirectoryTree.h"
#include "engine/Common/IProgress.h"
#include "engine/Common/RestoreScanSink.h"
#include "engine/DataRecovery/DataRecoveryCodes.h"
#include "engine/DataRecovery/IFileReader.h"
#include "engine/Utility/IFileNode.h"

namespace testsupport {

namespace {

// Serves a fixed byte string as file data; a read that runs past the end is cut short, and a read
// at or beyond the end gives 0 bytes.
class PatternReader : public IFileReader {
public:
    explicit PatternReader(std::string bytes) : m_bytes(std::move(bytes)) {}
    u32 ReadData(i64 offset, char* buffer, u32 length, int*) override {
        if (offset < 0 || size_t(offset) >= m_bytes.size()) return 0;
        const size_t n = std::min<size_t>(length, m_bytes.size() - size_t(offset));
        std::copy_n(m_bytes.data() + offset, n, buffer);
        return u32(n);
    }
    IFileReader* Clone() override { return new PatternReader(m_bytes); }
    i64 GetDataSize() const override { return i64(m_bytes.size()); }
    u32 IsCompressFile() override { return 0; }
    void Release() override { delete this; }

private:
    std::string m_bytes;
};

// Repeats write until every byte is out, since one write may take fewer; a zero or negative result
// stops it and returns false.
bool WriteAll(int fd, const char* data, size_t length) {
    while (length) {
        const ssize_t n = ::write(fd, data, length);
        if (n <= 0) return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

}  // namespace

// The same name and size always give the same bytes. h starts from a fixed seed and takes in each
// byte of the name by xor and multiply; each output byte is then bits 16..23 of h after one
// multiply-and-add step. A null node or a negative size gives an empty string.
std::string FakeDataRecovery::Bytes(IFileNode* node) {
    const char* name = node ? node->GetFileName() : nullptr;
    const std::string seed = name ? name : "";
    const i64 size = node ? std::max<i64>(node->GetFileSize(), 0) : 0;
    std::string bytes(size_t(size), '\0');
    u32 h = 2166136261u;
    for (char c : seed) h = (h ^ u8(c)) * 16777619u;
    for (size_t i = 0; i < bytes.size(); ++i) {
        h = h * 1103515245u + 12345u;
        bytes[i] = char(h >> 16);
    }
    return bytes;
}

// Remembers the node for later copies and returns a new reader, which the caller frees through
// Release; a null node gives null.
IFileReader* FakeDataRecovery::SetRecoverNode(IFileNode* node) {
    m_node = node;
    return node ? new PatternReader(Bytes(node)) : nullptr;
}

u64 FakeDataRecovery::RecoverTo(const char* path, IProgress* sink, int /*size*/) {
    if (!path || !m_node) return recoverycode::kNullPath;
    // Without O_CREAT the destination must already exist; O_NOFOLLOW refuses a symbolic link as
    // the last part of path.
    const int fd = ::open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return recoverycode::kCannotOpenDestination;
    const u64 code = CopyInto(fd, sink);
    ::close(fd);
    return code;
}

u64 FakeDataRecovery::RecoverToFile(int fd, int /*folderFd*/, const char* /*name*/, IProgress* sink, int /*size*/) {
    if (fd < 0 || !m_node) return recoverycode::kNullPath;
    // The descriptor stays open here; closing it is the caller's job, unlike in RecoverTo.
    return CopyInto(fd, sink);
}

// Worked example with 10000 bytes and a step of 4096. A failing file writes 4096, then 904,
// reaching 5000, and returns kFakeReadFailed on the next turn. A waiting file writes the same
// 5000, sends the wait record, then writes 4096 and 904 more. A stop from Continued ends the loop
// with 0 and leaves a short file. An empty node writes nothing and sends no record.
u64 FakeDataRecovery::CopyInto(int fd, IProgress* sink) {
    m_script->copies.fetch_add(1);
    const std::string bytes = Bytes(m_node);
    const std::string name = m_node->GetFileName() ? m_node->GetFileName() : "";
    const bool fails = m_script->failNames.count(name) != 0;
    const bool waits = m_script->waitName == name;
    _PROGRESS_INFO record = MakeProgressInfo(PROGRESS_RUNNING, bytes.size(), 0);
    size_t done = 0;
    bool waited = false;
    while (done < bytes.size()) {
        if (sink && !sink->Continued()) break;
        if (fails && done >= bytes.size() / 2) return kFakeReadFailed;
        if (waits && !waited && done >= bytes.size() / 2) {
            waited = true;
            _PROGRESS_INFO wait = record;
            wait.errorCode = i64(recoverycode::kWriteWait);
            if (sink) sink->UpdateProgress(&wait);
            continue;  // Continued() now waits for the user
        }
        // A failing file is written up to its half, then fails.
        const size_t end = fails || (waits && !waited) ? bytes.size() / 2 : bytes.size();
        // The max keeps every step at least one byte long, so the loop always moves forward.
        const size_t n = std::min(m_script->step, std::max(end, done + 1) - done);
        if (!WriteAll(fd, bytes.data() + done, n)) return recoverycode::kCannotOpenDestination;
        done += n;
        record.current = done;
        if (sink) sink->UpdateProgress(&record);
    }
    return 0;
}

FakeRecoveryController::FakeRecoveryController(Config config, CallLog* log) : m_config(std::move(config)), m_log(log) {}

int FakeRecoveryController::Initialize(IRecoveryFilter* filter) {
    if (m_log) m_log->Add("controller:Initialize");
    return filter ? 1 : 0;
}

u64 FakeRecoveryController::StartDataRecovery(IStorageDevice* device, IProgress* progress, IDrirectoryTree* tree) {
    if (m_log) m_log->Add("controller:StartDataRecovery");
    if (m_config.onStart) m_config.onStart(progress);
    // With a restore sink set, the sink does the whole scan, and none of the blocks, records or
    // hooks below run.
    if (m_sink) return m_sink->SetDirecotryTreeBuilder(nullptr, progress, device);
    std::vector<IFileNode*> nodes;
    if (m_config.tree) {
        for (FakeFileNode* file : m_config.tree->Files()) {
            // Folders on the way first, as a builder publishes a parent before its children.
            std::vector<IFileNode*> chain;
            // The walk stops below the root, so the root itself never enters the chain; it is
            // shown on its own before the first batch.
            for (IFileNode* up = file->GetParent(); up && up->GetParent(); up = up->GetParent()) chain.push_back(up);
            // Walks from the top down and skips folders already listed, so a folder shared by
            // several files appears once, ahead of all of them.
            for (auto it = chain.rbegin(); it != chain.rend(); ++it)
                if (std::find(nodes.begin(), nodes.end(), *it) == nodes.end()) nodes.push_back(*it);
            nodes.push_back(file);
        }
    }
    const int blocks = std::max(m_config.blocks, 1);
    // Ceiling division: 7 nodes in 3 blocks are published as 3, 3 and 1; 2 nodes in 10 blocks fill
    // the first two blocks and leave the rest empty.
    const size_t perBlock = (nodes.size() + size_t(blocks) - 1) / size_t(blocks);
    size_t published = 0;
    for (int block = 0; block < blocks; ++block) {
        // A stop ends the block loop, but the finished record is still sent afterwards.
        if (!progress->Continued()) break;
        _PROGRESS_INFO record = MakeProgressInfo(PROGRESS_RUNNING, u64(blocks), u64(block));
        progress->UpdateProgress(&record);
        if (m_config.blockMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_config.blockMs));
        if (published == 0 && m_config.tree) tree->ShowFilesystemNode(m_config.tree->root());
        const size_t count = std::min(perBlock, nodes.size() - published);
        if (count) tree->ShowNodes(nodes.data() + published, u32(count), 0);
        published += count;
    }
    if (m_log) m_log->Add("controller:shouldBuild=" + std::to_string(progress->shouldBuild()));
    // The finished record carries finishedCode while the return value is the separate code, so a
    // test can fail one without the other.
    _PROGRESS_INFO finished = MakeProgressInfo(PROGRESS_FINISHED, u64(blocks), u64(blocks), i64(m_config.finishedCode));
    progress->UpdateProgress(&finished);
    if (m_config.onFinished) m_config.onFinished();
    if (auto* operation = dynamic_cast<KXUIOperation*>(progress); operation && m_log)
        m_log->Add("controller:status after finish=" + std::to_string(operation->GetStatus()));
    return m_config.code;
}

IDataRecovery* FakeRecoveryController::GetDataRecovery(_tagSearcherType type) {
    // An empty set accepts every type; makeRecovery, when given, replaces the default object only
    // after this check.
    if (!m_config.recoveryTypes.empty() && !m_config.recoveryTypes.count(type)) return nullptr;
    if (m_config.makeRecovery) return m_config.makeRecovery(type);
    // Every default object of this controller shares one copy script, so copies counts across all
    // of them.
    return new FakeDataRecovery(m_config.copy);
}

void FakeRecoveryController::Release() {
    if (m_log) m_log->Add("controller:Release");
    // Deletes the controller, so it must have been made with new, as the factory does.
    delete this;
}

std::function<IRecoveryController*(_RECOVERY_CONTROLLER_TYPE)> FakeControllerFactory(FakeRecoveryController::Config config,
                                                                                    CallLog* log) {
    return [config, log](_RECOVERY_CONTROLLER_TYPE type) -> IRecoveryController* {
        if (log) log->Add("factory:type=" + std::to_string(int(type)));
        // Types beyond the partition controller give no controller. Each accepted call gets its
        // own copy of the configuration with the requested type, still sharing the configuration's
        // copy script and tree.
        if (type > RECOVERY_CONTROLLER_PARTITION) return nullptr;
        FakeRecoveryController::Config made = config;
        made.type = type;
        return new FakeRecoveryController(made, log);
    };
}

}  // namespace testsupport
