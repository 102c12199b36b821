#pragma once

#include <QString>

#include <vector>

// The tables of both unit stores, from package/site-schema.sql (built in).
inline constexpr int kSiteSchemaVersion = 1;
// Its statements, one by one, without comments.
std::vector<QString> SiteSchemaStatements();
