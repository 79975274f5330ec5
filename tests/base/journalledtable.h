#pragma once

#include "basejournal.h"
#include "pointtable.h"
#include "undostep.h"

#include <memory>
#include <vector>

namespace kelvora::test {

// A table with its recovery journal and undo steps, as the program keeps
// them: each change recorded as a step and appended to the journal, undo
// and redo applied to the table and journalled.
struct JournalledTable
{
    void undo()
    {
        recorder.setPaused(true);
        steps[--at]->undo(table);
        recorder.setPaused(false);
        journal.recordChange(*steps[at], true);
    }
    void redo()
    {
        recorder.setPaused(true);
        steps[at]->redo(table);
        recorder.setPaused(false);
        journal.recordChange(*steps[at++], false);
    }

    PointTable table{QStringLiteral("PointTable")};
    BaseJournal journal{table};
    std::vector<std::unique_ptr<UndoStep>> steps;
    std::size_t at = 0; // steps applied
    StepRecorder recorder{table,
                          [this](std::unique_ptr<UndoStep> step) {
                              steps.resize(at);
                              steps.push_back(std::move(step));
                              ++at;
                              journal.recordChange(*steps.back(), false);
                          },
                          [this] {
                              steps.clear();
                              at = 0;
                          }};
};

} // namespace kelvora::test
