/*
 * Tracks which buttons of a machine window exist, are visible and are enabled, and which job text
 * it shows. build sets up both layouts: job buttons, or the rename button instead. showJob and
 * setIdle then change visibility as the job and its stage move. shownButtons joins the captions of
 * the buttons that are both visible and enabled.
 */
#include "machine_ui/JobControls.h"

#include "protocol/Names.h"

namespace mx40d {

namespace {
constexpr int kGetIdJob = 26;
constexpr int kWaitingStage = 4;
}  // namespace

const char* JobControls::caption(Button b) {
    // Indexed by Button, so this order must follow the enum's order.
    static const char* const kCaptions[kButtonCount] = {"Copy",
                                                        "Compare",
                                                        "Copy+Compare",
                                                        "Get ID",
                                                        "Next RUN",
                                                        "Finish",
                                                        "Setting",
                                                        "STOP",
                                                        "Change Machine Name",
                                                        "Generate Log Report"};
    // A value outside the enum gives an empty caption rather than reading past the table.
    return b >= 0 && b < kButtonCount ? kCaptions[b] : "";
}

// jobControls chooses between the job buttons Copy to Stop and the single ChangeMachineName
// button. The code and stage are set to -1 so that a first showJob with any other pair is applied.
void JobControls::build(bool jobControls, bool logArea) {
    exists_.fill(false);
    for (int b = Copy; b <= Stop; ++b)
        exists_[b] = jobControls;
    exists_[ChangeMachineName] = !jobControls;
    exists_[GenerateLogReport] = logArea;
    visible_.fill(true);
    visible_[NextRun] = visible_[Finish] = visible_[Stop] = false;
    enabled_.fill(true);
    jobText_.assign(1, ' ');
    jobCode_ = -1;
    jobStage_ = -1;
}

void JobControls::showJob(int jobCode, int jobStage) {
    // An unchanged pair returns early, so visibility that setIdle changed since then is left as it
    // is.
    if (jobCode == jobCode_ && jobStage == jobStage_) return;
    jobCode_ = jobCode;
    jobStage_ = jobStage;
    jobText_ = jobName(jobCode);
    // In the layout without job buttons only the job text follows the job.
    if (!exists_[Copy]) return;
    // At the waiting stage Next RUN and Finish are shown and Stop is hidden. Stop is also hidden
    // throughout the Get ID job, whatever its stage.
    visible_[Finish] = visible_[NextRun] = jobStage == kWaitingStage;
    visible_[Stop] = jobCode != kGetIdJob && jobStage != kWaitingStage;
}

void JobControls::setIdle(bool idle) {
    if (exists_[Copy]) {
        for (const Button b : {Copy, Compare, CopyCompare, GetId, Setting})
            visible_[b] = idle;
        visible_[Finish] = visible_[NextRun] = false;
        visible_[Stop] = !idle;
    } else {
        visible_[ChangeMachineName] = idle;
    }
    // In either layout, Generate Log Report can only be clicked while the machine is idle.
    enabled_[GenerateLogReport] = idle;
}

std::string JobControls::shownButtons() const {
    std::string out;
    for (int b = 0; b < kButtonCount; ++b) {
        const auto button = static_cast<Button>(b);
        if (!visible(button) || !enabled(button)) continue;
        // For example, an idle job window gives "Copy|Compare|Copy+Compare|Get ID|Setting", plus
        // Generate Log Report when the log area exists.
        if (!out.empty()) out += '|';
        out += caption(button);
    }
    return out;
}

}  // namespace mx40d
