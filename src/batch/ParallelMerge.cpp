#include "batch/ParallelMerge.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "batch/Console.h"
#include "batch/ReadAhead.h"
#include "gis/core/ProcessHeap.h"
#include "gis/core/TextCompare.h"
#include "gis/vector/GisViewer.h"
#include "merge/LayerMerge.h"

namespace trasolit::batch {

namespace {

// What a layer merge told its observer, kept to be told again in catalogue order. Object
// progress is live only: it moves the bar at once and is not kept.
class RecordingObserver : public RunObserver {
public:
    enum class Kind { Line, Append, Step };
    struct Call {
        Kind kind;
        std::string text;
    };

    RecordingObserver(std::vector<Call>& calls, Progress* progress, RunObserver* wizard)
        : calls_(calls), progress_(progress), wizard_(wizard) {}

    void LogLine(const std::string& line) override { calls_.push_back({Kind::Line, line}); }
    void AppendToLastLine(const std::string& text) override {
        calls_.push_back({Kind::Append, text});
    }
    void SetLayerProgressMaximum(int) override {}
    void StepLayerProgress() override {
        calls_.push_back({Kind::Step, {}});
        if (progress_ != nullptr)
            progress_->StepOccurrence();
    }
    void SetObjectProgress(int position, int) override {
        // Every source starts again from 0.
        if (position < lastPosition_)
            lastPosition_ = 0;
        if (progress_ != nullptr)
            progress_->AddObjects(position - lastPosition_);
        lastPosition_ = position;
    }
    void SetRunButtons(bool, bool) override {}
    void OpenFile(const std::filesystem::path&) override {}
    void RunStopped() override {}
    void AskFieldWizard(const FieldWizardQuestion& question, FieldWizardAnswer& answer) override {
        if (wizard_ != nullptr)
            wizard_->AskFieldWizard(question, answer);
    }

private:
    std::vector<Call>& calls_;
    Progress* progress_;
    RunObserver* wizard_;
    int lastPosition_ = 0;
};

}  // namespace

struct ParallelLayerMerge::Slot {
    int layerIndex = 0;
    // The latest earlier slot that may write a layer of the same name (-1: none). Such a slot
    // starts only once every earlier slot has ended: which of them finds the other's files is
    // then as with one job, and it never changes the files of a name the report shows when an
    // earlier name between them is interrupted (the stop is then set and it does not start).
    int after = -1;
    bool started = false;
    bool ready = false;  // guarded by the merge's mutex when workers run
    std::vector<RecordingObserver::Call> calls;
    std::vector<MergePartReport> parts;
    bool anyOccurrenceOpened = false;
    int layerSteps = 0;
    int failedOccurrences = 0;
    int untransformedOccurrences = 0;
    int failedLayers = 0;
    double seconds = 0;
    std::exception_ptr error;
    // The wizard's memory of the run and where its questions go; set only when one job runs on
    // the calling thread.
    WizardMemory* runMemory = nullptr;
    RunObserver* wizard = nullptr;
};

ParallelLayerMerge::ParallelLayerMerge(int jobs, Progress* progress)
    : jobs_(std::max(jobs, 1)), progress_(progress) {}

void ParallelLayerMerge::MergeSlot(const MergeRunContext& run, gis::GisViewer& viewer, Slot& slot,
                                   OccurrenceReadAhead* readAhead) {
    if (*run.stop)
        return;
    slot.started = true;
    if (readAhead != nullptr)
        readAhead->Begin(slot.layerIndex);
    RecordingObserver observer(slot.calls, progress_, slot.wizard);
    // The layer's row and map section reach the run's report from its part (HandOver); the
    // scratch report keeps no copy of the section.
    MergeReport scratch;
    scratch.MapSectionSink = [](std::string_view) {};
    WizardMemory memory;
    MergeRunContext context;
    context.settings = run.settings;
    context.observer = &observer;
    context.stop = run.stop;
    context.viewer = &viewer;
    context.report = &scratch;
    context.runMemory = slot.runMemory != nullptr ? slot.runMemory : &memory;
    context.parts = &slot.parts;
    context.sources = readAhead;
    const auto start = std::chrono::steady_clock::now();
    try {
        LayerMerge(context, slot.layerIndex).Run();
    } catch (...) {
        slot.error = std::current_exception();
    }
    if (readAhead != nullptr)
        readAhead->End(slot.layerIndex);
    slot.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    slot.anyOccurrenceOpened = context.anyOccurrenceOpened;
    slot.layerSteps = context.layerStepsTaken;
    slot.failedOccurrences = context.failedOccurrences;
    slot.untransformedOccurrences = context.untransformedOccurrences;
    slot.failedLayers = context.failedLayers;
    if (progress_ != nullptr)
        progress_->LayerDone();
}

void ParallelLayerMerge::HandOver(MergeRunContext& run, Slot& slot) {
    RunObserver& observer = *run.observer;
    for (const RecordingObserver::Call& call : slot.calls) {
        switch (call.kind) {
            case RecordingObserver::Kind::Line:
                observer.LogLine(call.text);
                break;
            case RecordingObserver::Kind::Append:
                observer.AppendToLastLine(call.text);
                break;
            case RecordingObserver::Kind::Step:
                observer.StepLayerProgress();
                break;
        }
    }
    for (const MergePartReport& part : slot.parts) {
        run.report->AddRows(part.RowHtml);
        run.report->AddMapSection(part.MapHtml);
    }
    run.anyOccurrenceOpened = run.anyOccurrenceOpened || slot.anyOccurrenceOpened;
    run.layerStepsTaken += slot.layerSteps;
    run.failedOccurrences += slot.failedOccurrences;
    run.untransformedOccurrences += slot.untransformedOccurrences;
    run.failedLayers += slot.failedLayers;
    if (run.parts != nullptr)
        run.parts->insert(run.parts->end(), slot.parts.begin(), slot.parts.end());

    LayerResult result;
    result.layerIndex = slot.layerIndex;
    result.name = run.settings->catalogue->Names[static_cast<size_t>(slot.layerIndex)];
    result.merged = true;
    result.hasRow = !slot.parts.empty();
    if (result.hasRow)
        result.part = std::move(slot.parts.front());
    result.failedOccurrences = slot.failedOccurrences;
    result.untransformedOccurrences = slot.untransformedOccurrences;
    result.failedLayers = slot.failedLayers;
    result.seconds = slot.seconds;
    results_.push_back(std::move(result));
    slot.calls.clear();
    slot.parts.clear();
}

int ParallelLayerMerge::operator()(MergeRunContext& run) {
    const DirectoryFilter& catalogue = *run.settings->catalogue;
    std::vector<Slot> slots;
    for (int i = 0; i < catalogue.LayerCount(); ++i) {
        if (catalogue.Entries[static_cast<size_t>(i)][0] == "T") {
            Slot& slot = slots.emplace_back();
            slot.layerIndex = i;
        }
    }
    results_.clear();
    // Output names compared as a case-insensitive file system compares them.
    std::unordered_map<std::string, int> lastWriter;
    for (int k = 0; k < static_cast<int>(slots.size()); ++k) {
        for (const std::string& name : OutputLayerNames(*run.settings, slots[k].layerIndex)) {
            auto [it, fresh] = lastWriter.try_emplace(gis::UpperAscii(name), k);
            if (!fresh) {
                slots[k].after = std::max(slots[k].after, it->second);
                it->second = k;
            }
        }
    }
    const int workers = std::min<int>(jobs_, static_cast<int>(slots.size()));
    int merged = 0;

    // Jobs with no layer name left open the next occurrences of the names still being merged.
    std::optional<OccurrenceReadAhead> readAhead;
    if (jobs_ > 1)
        readAhead.emplace(*run.settings, *run.stop);
    OccurrenceReadAhead* const ahead = readAhead ? &*readAhead : nullptr;

    if (workers <= 1) {
        // One after another on this thread, the wizard asked through the run's observer; with
        // more than one job (a single layer name), the other jobs only open ahead.
        std::vector<std::thread> readers;
        if (ahead != nullptr && !slots.empty()) {
            for (int t = 1; t < jobs_; ++t)
                readers.emplace_back([ahead] {
                    gis::PrepareThreadHeap();
                    ahead->Serve();
                });
        }
        std::exception_ptr error;
        for (Slot& slot : slots) {
            slot.runMemory = run.runMemory;
            slot.wizard = run.observer;
            MergeSlot(run, *run.viewer, slot, ahead);
            if (!slot.started)
                break;
            if (slot.error) {
                error = slot.error;
                break;
            }
            HandOver(run, slot);
            ++merged;
        }
        if (ahead != nullptr)
            ahead->Finish();
        for (std::thread& thread : readers)
            thread.join();
        if (error)
            std::rethrow_exception(error);
        return merged;
    }

    // The wizard's answers may hold for the whole run: its layer names are not independent.
    if (run.settings->fieldMode == FieldMergeMode::RunWizard)
        throw std::logic_error(
            "kreatora łączenia pól nie można uruchomić przy sklejaniu równoległym");

    std::mutex mutex;
    std::condition_variable readyChanged;
    size_t readyPrefix = 0;  // slots [0, readyPrefix) are all ready; guarded by `mutex`
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    // With read-ahead every job gets a thread: those beyond the layer names only open ahead.
    const int threadCount = ahead != nullptr ? jobs_ : workers;
    threads.reserve(static_cast<size_t>(threadCount));
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            gis::PrepareThreadHeap();
            {
                gis::GisViewer viewer;
                for (size_t k = next.fetch_add(1); k < slots.size(); k = next.fetch_add(1)) {
                    if (slots[k].after >= 0) {
                        // Every earlier slot was taken already by a worker (slots go out in
                        // order), so they all end.
                        std::unique_lock lock(mutex);
                        readyChanged.wait(lock, [&] { return readyPrefix >= k; });
                    }
                    MergeSlot(run, viewer, slots[k], ahead);
                    {
                        const std::lock_guard lock(mutex);
                        slots[k].ready = true;
                        while (readyPrefix < slots.size() && slots[readyPrefix].ready)
                            ++readyPrefix;
                    }
                    readyChanged.notify_all();
                }
            }
            if (ahead != nullptr)
                ahead->Serve();
        });
    }
    std::exception_ptr error;
    for (Slot& slot : slots) {
        {
            std::unique_lock lock(mutex);
            readyChanged.wait(lock, [&slot] { return slot.ready; });
        }
        // As with one job, the run ends at the first layer name a stop kept from starting or
        // interrupted (no row): later names a worker had begun or even finished are left out,
        // so that the report is a prefix of the catalogue and a stop in a big layer name never
        // leaves a report of only the small ones after it. The workers, seeing the stop, end.
        if (!slot.started)
            break;
        if (slot.error) {
            error = slot.error;
            break;
        }
        const bool interrupted = slot.parts.empty();
        HandOver(run, slot);
        ++merged;
        if (interrupted)
            break;
    }
    if (ahead != nullptr)
        ahead->Finish();
    for (std::thread& thread : threads)
        thread.join();
    if (error)
        std::rethrow_exception(error);
    return merged;
}

}  // namespace trasolit::batch
