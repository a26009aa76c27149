#include "reports/ReportStream.h"

#include "store/LogDatabase.h"

namespace mx40d {

ReportStream::ReportStream(LogRecordSource& records, const MachineInfo& info,
                           const CalendarDate& start, const CalendarDate& end, ReportForm form,
                           const LocalTime& now)
    : records_(records), info_(info), start_(start), end_(end), form_(form), now_(now) {
    // A database without records makes no report at all, not even a header; neither does a
    // machine of another kind.
    ended_ = records_.count() == 0 ||
             (info_.deviceType() != kDuplicatorKind && info_.deviceType() != kEraserKind);
}

ReportStream::~ReportStream() = default;

bool ReportStream::complete() const {
    return records_.complete();
}

bool ReportStream::next(std::string& out) {
    piecePlaces_.clear();
    if (ended_) return false;
    if (info_.deviceType() == kEraserKind) {
        while (const LogRecord* r = records_.next()) {
            const std::uint64_t place = read_++;
            if (r->result() != 0 || !is_LogRecord_inDateRange(*r, start_, end_)) continue;
            out += format_ClearRecord(*r, now_);
            out += "\r\n";
            piecePlaces_.push_back(place);
            return true;
        }
        ended_ = true;
        return false;
    }
    if (!headerDone_) {
        headerDone_ = true;
        out += format_ReportHeader(info_, start_, end_, now_);
        out += "\r\n";
        return true;
    }
    // A job group is a run of selected records with equal jobGroupNo; records outside the
    // range neither join nor split a group. The record that starts the next group waits at
    // the back of the gathered ones.
    const auto emit = [&](std::size_t count) {
        members_.clear();
        for (std::size_t i = 0; i < count; ++i)
            members_.push_back(&group_[i]);
        appendJobBlock(out, members_, form_);
        out += "\r\n";
        group_.erase(group_.begin(), group_.begin() + static_cast<std::ptrdiff_t>(count));
        piecePlaces_.assign(groupPlaces_.begin(),
                            groupPlaces_.begin() + static_cast<std::ptrdiff_t>(count));
        groupPlaces_.erase(groupPlaces_.begin(),
                           groupPlaces_.begin() + static_cast<std::ptrdiff_t>(count));
    };
    while (const LogRecord* r = records_.next()) {
        const std::uint64_t place = read_++;
        if (!is_LogRecord_inDateRange(*r, start_, end_)) continue;
        if (!group_.empty() && group_.back().jobGroupNo() != r->jobGroupNo()) {
            group_.push_back(*r);
            groupPlaces_.push_back(place);
            emit(group_.size() - 1);
            return true;
        }
        group_.push_back(*r);
        groupPlaces_.push_back(place);
    }
    ended_ = true;
    if (group_.empty()) return false;
    emit(group_.size());
    return true;
}

}  // namespace mx40d
