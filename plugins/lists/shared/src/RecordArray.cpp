/*
 * Works out how a view gets from the rows it shows to the rows the store now holds. With first 0
 * and next 10 shown and first 5 and next 12 now, 5 old rows are removed and 2 inserted.
 */
#include "lists/RecordArray.h"

#include <algorithm>

CListRowChange ListRows_PlanChange(const CListRowWindow& shown, const CListRowWindow& now) {
  CListRowChange change;
  if (shown.Count() == 0) {
    change.inserted = now.Count();
    return change;
  }
  if (now.Count() == 0) {
    change.removed = shown.Count();
    return change;
  }
  if (now.first >= shown.next) {
    // Cleared in between: none of the shown rows is left.
    change.reset = true;
    return change;
  }
  change.inserted = now.next - shown.next;
  change.removed = std::max<int64_t>(0, now.first - shown.first);
  return change;
}
