#include "foundation/KeychainKeyStore.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstring>

namespace {

// Starts the job and waits for its answer in a local event loop, at most `boundMs`. False when
// the store did not answer in time.
bool RunJob(QKeychain::Job& job, int boundMs) {
  job.setAutoDelete(false);
  bool finished = false;
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
  job.start();
  if (!finished) {
    bound.start(boundMs);
    loop.exec();
  }
  return finished;
}

KeyStoreStatus NoAnswer(int boundMs, std::string& error) {
  error = "the system key store did not answer within " + std::to_string(boundMs) + " ms";
  return KeyStoreStatus::Unreachable;
}

KeyStoreStatus StatusOf(const QKeychain::Job& job, std::string& error) {
  switch (job.error()) {
    case QKeychain::NoError:
      return KeyStoreStatus::Ok;
    case QKeychain::EntryNotFound:
      return KeyStoreStatus::NotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
      error = "no system key store: " + job.errorString().toStdString();
      return KeyStoreStatus::Unreachable;
    case QKeychain::OtherError:
      // What the Secret Service backends answer when no service runs on the session bus.
      error = "the system key store is out of reach: " + job.errorString().toStdString();
      return KeyStoreStatus::Unreachable;
    default:
      error = "the system key store refused the key: " + job.errorString().toStdString();
      return KeyStoreStatus::Failed;
  }
}

bool HaveApplication(std::string& error) {
  if (QCoreApplication::instance() != nullptr) return true;
  error = "no application object for the system key store";
  return false;
}

}  // namespace

CKeychainKeyStore::CKeychainKeyStore(std::string service, std::string key, int boundMs)
    : m_service(std::move(service)), m_key(std::move(key)), m_boundMs(boundMs) {}

KeyStoreStatus CKeychainKeyStore::ReadKey(CipherKey& key, std::string& error) {
  if (!HaveApplication(error)) return KeyStoreStatus::Unreachable;
  QKeychain::ReadPasswordJob job(QString::fromStdString(m_service));
  job.setKey(QString::fromStdString(m_key));
  if (!RunJob(job, m_boundMs)) return NoAnswer(m_boundMs, error);
  const KeyStoreStatus status = StatusOf(job, error);
  if (status != KeyStoreStatus::Ok) return status;
  QByteArray data = job.binaryData();
  if (static_cast<size_t>(data.size()) != key.size()) {
    error = "the key in the system key store has the wrong size (" + std::to_string(data.size()) +
            " bytes, 32 expected)";
    data.fill('\0');
    return KeyStoreStatus::Failed;
  }
  std::memcpy(key.data(), data.constData(), key.size());
  data.fill('\0');
  return KeyStoreStatus::Ok;
}

KeyStoreStatus CKeychainKeyStore::WriteKey(const CipherKey& key, std::string& error) {
  if (!HaveApplication(error)) return KeyStoreStatus::Unreachable;
  QKeychain::WritePasswordJob job(QString::fromStdString(m_service));
  job.setKey(QString::fromStdString(m_key));
  QByteArray data(reinterpret_cast<const char*>(key.data()), static_cast<qsizetype>(key.size()));
  job.setBinaryData(data);
  data.fill('\0');
  if (!RunJob(job, m_boundMs)) return NoAnswer(m_boundMs, error);
  return StatusOf(job, error);
}
