#pragma once
// What the settings record and its preferences document hold about strategies that may
// have been deleted since: the live check's common strategy (`liveStrategyId`) and the
// virtual-trading session and targets of the document. The settings cache registers these
// cleaners with the window's strategy list, which runs them on every list the server
// answered; a dead id found in the loaded record is saved away, the live one also marked
// missing. Nothing happens while the record is not loaded (a session change is under way).

namespace kx {

class AppSettingsCache;
class StrategyList;

void registerStrategyReferenceCleaners(AppSettingsCache& cache, StrategyList& list);

} // namespace kx
