#include "features/shell/quick_switcher_model.h"

namespace hv {
namespace {

int roleNamed(const QAbstractItemModel *model, const QByteArray &name) {
  const QHash<int, QByteArray> roles = model->roleNames();
  for (auto it = roles.begin(); it != roles.end(); ++it) {
    if (it.value() == name) return it.key();
  }
  return -1;
}

}  // namespace

QuickSwitcherModel::QuickSwitcherModel(QObject *parent)
    : KeyedListModel({"kind", "publicId", "name", "topic", "isE2e"}, parent) {}

QuickSwitcherModel::~QuickSwitcherModel() = default;

bool QuickSwitcherModel::matches(const QString &name, const QString &filter) {
  return name.contains(filter.trimmed(), Qt::CaseInsensitive);
}

void QuickSwitcherModel::setTextRooms(QAbstractItemModel *model) {
  if (!watch(text_, model)) return;
  emit sourcesChanged();
  refilter();
}

void QuickSwitcherModel::setVoiceRooms(QAbstractItemModel *model) {
  if (!watch(voice_, model)) return;
  emit sourcesChanged();
  refilter();
}

void QuickSwitcherModel::setFilter(const QString &filter) {
  if (filter_ == filter) return;
  filter_ = filter;
  emit filterChanged();
  refilter();
}

bool QuickSwitcherModel::watch(Source &source, QAbstractItemModel *model) {
  if (source.model == model) return false;
  for (const QMetaObject::Connection &c : std::as_const(source.connections)) disconnect(c);
  source.connections.clear();
  source.model = model;
  if (!model) return true;
  // Any change of a list is taken whole; apply() turns it into the smallest update.
  const auto changed = [this] { refilter(); };
  source.connections = {
      connect(model, &QAbstractItemModel::rowsInserted, this, changed),
      connect(model, &QAbstractItemModel::rowsRemoved, this, changed),
      connect(model, &QAbstractItemModel::rowsMoved, this, changed),
      connect(model, &QAbstractItemModel::dataChanged, this, changed),
      connect(model, &QAbstractItemModel::modelReset, this, changed),
      connect(model, &QAbstractItemModel::layoutChanged, this, changed),
      connect(model, &QObject::destroyed, this,
              [this, &source] {
                source.model = nullptr;
                source.connections.clear();
                emit sourcesChanged();
                refilter();
              }),
  };
  return true;
}

void QuickSwitcherModel::appendMatching(QList<Row> &rows, const QAbstractItemModel *model,
                                        const QString &kind) const {
  if (!model) return;
  const int publicIdRole = roleNamed(model, "publicId");
  const int nameRole = roleNamed(model, "name");
  const int topicRole = roleNamed(model, "topic");
  const int e2eRole = roleNamed(model, "isE2e");
  const int count = model->rowCount();
  for (int row = 0; row < count; ++row) {
    const QModelIndex index = model->index(row, 0);
    const QString name = model->data(index, nameRole).toString();
    if (!matches(name, filter_)) continue;
    const QString publicId = model->data(index, publicIdRole).toString();
    rows.append({kind + QLatin1Char(':') + publicId,
                 {{"kind", kind},
                  {"publicId", publicId},
                  {"name", name},
                  {"topic", model->data(index, topicRole).toString()},
                  {"isE2e", model->data(index, e2eRole).toBool()}}});
  }
}

void QuickSwitcherModel::refilter() {
  QList<Row> rows;
  appendMatching(rows, text_.model, kChat);
  appendMatching(rows, voice_.model, kVoice);
  apply(std::move(rows));
}

QVariantMap QuickSwitcherModel::get(int row) const {
  if (row < 0 || row >= count()) return {};
  const Row &r = rows().at(row);
  return {{QStringLiteral("kind"), r.values.value(QStringLiteral("kind"))},
          {QStringLiteral("publicId"), r.values.value(QStringLiteral("publicId"))},
          {QStringLiteral("name"), r.values.value(QStringLiteral("name"))}};
}

}  // namespace hv
