#pragma once

#include <QPointer>

#include "selection/RunObserver.h"

class TForm1;

// Carries a worker's requests to the window: each call is queued to the user-interface thread
// and carried out there in the order made. Calls made after the window is gone are dropped.
class QueuedRunObserver : public trasolit::RunObserver {
public:
    explicit QueuedRunObserver(TForm1* window);

    void LogLine(const std::string& line) override;
    void AppendToLastLine(const std::string& text) override;
    void SetLayerProgressMaximum(int maximum) override;
    void StepLayerProgress() override;
    void SetObjectProgress(int position, int maximum) override;
    void SetRunButtons(bool checkEnabled, bool mergeEnabled) override;
    void OpenFile(const std::filesystem::path& file) override;
    void RunStopped() override;

private:
    template <typename Call>
    void Queue(Call call);

    QPointer<TForm1> window_;
};
