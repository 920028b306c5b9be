#include "fleet/fleet_figures.h"

#include <algorithm>
#include <cmath>

namespace halvane::fleet {
namespace {

constexpr double kMinute = 60;
constexpr double kNinetyPercent = 0.9;
// The busiest second is looked for in the first ten minutes back.
constexpr double kBusiestWithin = 600;

std::vector<int> perSecond(const std::vector<Visit>& visits, double from, double to) {
  std::vector<int> counts(static_cast<size_t>(std::max(0.0, std::ceil(to - from))), 0);
  for (const Visit& visit : visits) {
    if (visit.at < from || visit.at >= to) continue;
    ++counts[static_cast<size_t>(visit.at - from)];
  }
  return counts;
}

}  // namespace

std::vector<Visit> visitsOf(const std::vector<Visit>& visits, Visit::Kind kind, double from,
                            double to) {
  std::vector<Visit> out;
  for (const Visit& visit : visits) {
    if (visit.kind == kind && visit.at >= from && visit.at < to) out.push_back(visit);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Visit& a, const Visit& b) { return a.at < b.at; });
  return out;
}

SecondLoad secondLoad(const std::vector<Visit>& visits, double from, double to) {
  const std::vector<int> counts = perSecond(visits, from, to);
  SecondLoad load;
  if (counts.empty()) return load;
  int total = 0;
  for (int count : counts)
    total += count;
  load.mean = static_cast<double>(total) / static_cast<double>(counts.size());
  load.peak = *std::max_element(counts.begin(), counts.end());
  load.perMinute = load.mean * kMinute;
  return load;
}

double narrowestPartOfTheSecond(const std::vector<Visit>& visits, double share) {
  std::vector<double> fractions;
  for (const Visit& visit : visits)
    fractions.push_back(visit.at - std::floor(visit.at));
  if (fractions.empty()) return 0;
  std::sort(fractions.begin(), fractions.end());
  const size_t n = fractions.size();
  const size_t k =
      std::max<size_t>(1, static_cast<size_t>(std::ceil(share * static_cast<double>(n))));
  double narrowest = 1;
  for (size_t i = 0; i < n; ++i) {
    // The k fractions from the i-th on, past the end of the second round to its start.
    const size_t last = i + k - 1;
    const double end = last < n ? fractions[last] : fractions[last - n] + 1;
    narrowest = std::min(narrowest, end - fractions[i]);
  }
  return narrowest * 1000;
}

Recovery recovery(const std::vector<Visit>& checkIns, int agents, double end, double span,
                  const SecondLoad& steady) {
  Recovery out;
  std::vector<double> after;
  std::vector<Visit> inSpan;
  for (const Visit& visit : checkIns) {
    if (visit.kind != Visit::Kind::checkIn || visit.status != 200 || visit.at < end) continue;
    after.push_back(visit.at - end);
    if (visit.at < end + std::min(span, kBusiestWithin)) inSpan.push_back(visit);
  }
  std::sort(after.begin(), after.end());
  if (steady.perMinute <= 0) return out;
  const auto countBefore = [&](double t) {
    return static_cast<double>(std::lower_bound(after.begin(), after.end(), t) - after.begin());
  };
  out.firstMinute = countBefore(kMinute) / steady.perMinute;
  const SecondLoad busiest = secondLoad(inSpan, end, end + std::min(span, kBusiestWithin));
  out.busiestSecond = steady.peak > 0 ? busiest.peak / static_cast<double>(steady.peak) : 0;
  for (double t = kMinute; t <= span; t += 1) {
    if (countBefore(t) - countBefore(t - kMinute) >= kNinetyPercent * steady.perMinute) {
      out.ninetyPercentAfter = t;
      break;
    }
  }
  std::map<int, double> firstBack;
  for (const Visit& visit : checkIns) {
    if (visit.kind != Visit::Kind::checkIn || visit.status != 200 || visit.at < end) continue;
    auto [it, inserted] = firstBack.emplace(visit.agent, visit.at - end);
    if (!inserted) it->second = std::min(it->second, visit.at - end);
  }
  std::vector<double> back;
  for (const auto& [agent, t] : firstBack)
    back.push_back(t);
  std::sort(back.begin(), back.end());
  const size_t half = static_cast<size_t>(agents + 1) / 2;
  if (half > 0 && back.size() >= half) out.halfBackAfter = back[half - 1];
  if (agents > 0 && back.size() >= static_cast<size_t>(agents)) out.allBackAfter = back.back();
  return out;
}

Obedience retryAfterObedience(const std::vector<Visit>& visits, double tolerance) {
  std::map<int, std::vector<Visit>> byAgent;
  for (const Visit& visit : visits)
    byAgent[visit.agent].push_back(visit);
  Obedience out;
  for (auto& [agent, own] : byAgent) {
    std::stable_sort(own.begin(), own.end(),
                     [](const Visit& a, const Visit& b) { return a.at < b.at; });
    for (size_t i = 0; i < own.size(); ++i) {
      if (!own[i].retryAfter) continue;
      ++out.asked;
      if (i + 1 == own.size()) continue;
      ++out.followed;
      const double waited = own[i + 1].at - own[i].at;
      if (waited < *own[i].retryAfter - tolerance) ++out.early;
      if (*own[i].retryAfter > 0) {
        const double share = waited / *own[i].retryAfter;
        out.shortestShare = std::min(out.shortestShare.value_or(share), share);
      }
    }
  }
  return out;
}

BackoffWaits backoffWaits(const std::vector<Visit>& visits, double from, double to,
                          const WaitBounds& bounds) {
  std::map<int, std::vector<Visit>> byAgent;
  for (const Visit& visit : visitsOf(visits, Visit::Kind::checkIn, from, to))
    byAgent[visit.agent].push_back(visit);
  BackoffWaits out;
  for (const auto& [agent, own] : byAgent) {
    int failures = 0;
    for (size_t i = 0; i + 1 < own.size(); ++i) {
      if (own[i].status == 200) {
        failures = 0;
        continue;
      }
      ++failures;
      const double waited = own[i + 1].at - own[i].at;
      const auto [low, high] = bounds(failures);
      ++out.waits;
      if (waited < low || waited > high) ++out.outside;
      auto [it, inserted] = out.byFailures.emplace(failures, std::pair{waited, waited});
      if (!inserted) {
        it->second.first = std::min(it->second.first, waited);
        it->second.second = std::max(it->second.second, waited);
      }
    }
  }
  return out;
}

PerAgent perAgent(const std::vector<Visit>& visits, int agents, Visit::Kind kind, double from,
                  double to) {
  std::map<int, int> counts;
  int total = 0;
  for (const Visit& visit : visitsOf(visits, kind, from, to)) {
    ++counts[visit.agent];
    ++total;
  }
  PerAgent out;
  if (agents > 0) out.mean = static_cast<double>(total) / agents;
  for (const auto& [agent, count] : counts)
    out.most = std::max(out.most, count);
  return out;
}

}  // namespace halvane::fleet
