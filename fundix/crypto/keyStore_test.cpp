/*
 * Checks how key stores are made, saved and loaded: that key and chain come as a pair, which parts
 * are copied and which are shared, and what a second save does to the sections already in a file.
 * The fixture reads a key and three certificate chains afresh for each test and gives it a store
 * file of its own. Contents are compared by their bytes, because copied and loaded objects are new
 * ones with other addresses.
 */
#include "fundix/crypto/keyStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fundix/crypto/cryptoFile.h"
#include "fundix/crypto/cryptoTesting.h"
#include "fundix/crypto/keyStoreImpl.h"
#include "fundix/crypto/keystoreFile.h"
#include "fundix/main/exception.h"
#include "lib/ssl/sslTesting.h"
#include "testing/deathTest.h"
#include "testing/tempDir.h"
#include "testing/tls/opensslTool.h"
#include "testing/tls/tlsPeers.h"

namespace {

using namespace Fundix;
using CryptoTesting::BlobBytes;
using CryptoTesting::ChainBytes;
using namespace Fundix::Crypto;
using Bytes = std::vector<uint8_t>;
using TrevaloTesting::TlsCert;

class KeyStoreTest : public testing::Test {
protected:
   static void SetUpTestSuite() { SSLTesting::LoadWithCertificates(); }

   void SetUp() override {
      CreatePrivateKey(TlsCert("leaf.key"), "", _key);
      ReadCertificatePEM(TlsCert("cn-chain.pem"), "", _chain);
      ReadCertificatePEM(TlsCert("san-chain.pem"), "", _trustedChain);
      ReadCertificatePEM(TlsCert("self.crt"), "", _self);
      // Save rewrites a file that exists already, so each test starts with an empty one, which
      // counts as a store without sections.
      TrevaloTesting::WriteFileBytes(Path(), {});
   }

   std::string Path() { return _dir / "store.ks"; }

   TrevaloTesting::TempDir _dir;
   Ref<PrivateKey> _key;
   Ref<Certificate> _chain;
   Ref<Certificate> _trustedChain;
   Ref<Certificate> _self;
};

TEST_F(KeyStoreTest, KeyAndCertificateComeTogetherOrNotAtAll) {
   Ref<KeyStore> store;
   // Two nulls are a valid pair: the getters then return null, and the trusted list is empty
   // instead of throwing.
   CreateKeyStore(nullptr, nullptr, {}, store);
   EXPECT_EQ(store->GetPrivateKey(), nullptr);
   EXPECT_EQ(store->GetCertificate(), nullptr);
   EXPECT_TRUE(store->GetTrustedCertificates().empty());

   // The store made above serves as the old value that the failed calls below must leave in place.
   KeyStore* before = store.Get();
   for (bool withKey : {true, false}) {
      try {
         // The first pass gives a key without a chain, the second a chain without a key.
         CreateKeyStore(withKey ? _key.Get() : nullptr, withKey ? nullptr : _chain.Get(), {},
                        store);
         ADD_FAILURE() << "no exception";
      } catch (const InvalidArgumentException& e) {
         EXPECT_STREQ(e.what(), "Invalid argument : ");
      }
      EXPECT_EQ(store.Get(), before);
   }
}

TEST_F(KeyStoreTest, TheStoreCopiesKeyAndChainButSharesTheTrustedCertificates) {
   Ref<KeyStore> store;
   CreateKeyStore(_key.Get(), _chain.Get(), {_trustedChain, _self}, store);
   // A different address with equal bytes below shows that the store has its own copy of the key.
   EXPECT_NE(store->GetPrivateKey(), _key.Get());
   EXPECT_EQ(BlobBytes(store->GetPrivateKey()->GetBlob()), BlobBytes(_key->GetBlob()));
   EXPECT_NE(store->GetCertificate(), _chain.Get());
   EXPECT_TRUE(store->GetCertificate()->Equals(_chain.Get()));
   EXPECT_EQ(ChainBytes(store->GetCertificate()), ChainBytes(_chain.Get()));
   CertificateList trusted = store->GetTrustedCertificates();
   ASSERT_EQ(trusted.size(), 2u);
   // The same addresses this time: the list is copied, but its entries still refer to the caller's
   // certificates.
   EXPECT_EQ(trusted[0].Get(), _trustedChain.Get());
   EXPECT_EQ(trusted[1].Get(), _self.Get());
}

TEST_F(KeyStoreTest, SaveIntoAnEmptyFileAndLoadGiveTheSameStore) {
   Ref<KeyStore> store;
   CreateKeyStore(_key.Get(), _chain.Get(), {_trustedChain, _self}, store);
   store->Save(Path(), kKeyStoreFile);

   Ref<KeyStore> loaded;
   LoadKeyStore(Path(), kKeyStoreFile, loaded);
   ASSERT_TRUE(loaded->GetPrivateKey());
   EXPECT_EQ(BlobBytes(loaded->GetPrivateKey()->GetBlob()), BlobBytes(_key->GetBlob()));
   EXPECT_EQ(ChainBytes(loaded->GetCertificate()), ChainBytes(_chain.Get()));
   CertificateList trusted = loaded->GetTrustedCertificates();
   // The file keeps the borders between entries: the links of the first chain do not turn into
   // entries of their own.
   ASSERT_EQ(trusted.size(), 2u);
   EXPECT_EQ(ChainBytes(trusted[0].Get()), ChainBytes(_trustedChain.Get()));
   EXPECT_EQ(ChainBytes(trusted[1].Get()), ChainBytes(_self.Get()));
   EXPECT_EQ(loaded->GetCertificate()->GetThumbprint(), _chain->GetThumbprint());

   // The sections as each save writes them: key, chain, trusted list.
   Bytes data;
   // Only the return value matters here: true means that the file has a section of that name.
   for (const char* name : {kPrivateKeySection, kCertificateSection, kTrustedCertificatesSection}) {
      EXPECT_TRUE(ReadKeystoreSection(Path(), name, data)) << name;
   }
}

TEST_F(KeyStoreTest, SavingAStoreWithoutAKeyKeepsTheKeyOfTheFile) {
   Ref<KeyStore> full;
   CreateKeyStore(_key.Get(), _chain.Get(), {_self}, full);
   full->Save(Path(), kKeyStoreFile);

   Ref<KeyStore> empty;
   // This store has neither key nor chain, so its Save touches only the trusted section of the
   // file that the full store wrote.
   CreateKeyStore(nullptr, nullptr, {}, empty);
   empty->Save(Path(), kKeyStoreFile);
   Ref<KeyStore> loaded;
   LoadKeyStore(Path(), kKeyStoreFile, loaded);
   ASSERT_TRUE(loaded->GetPrivateKey());
   EXPECT_EQ(BlobBytes(loaded->GetPrivateKey()->GetBlob()), BlobBytes(_key->GetBlob()));
   EXPECT_EQ(ChainBytes(loaded->GetCertificate()), ChainBytes(_chain.Get()));
   // The empty list replaced the old one: a section of length 0.
   EXPECT_TRUE(loaded->GetTrustedCertificates().empty());
   // Starts with one byte, so that an empty vector afterwards proves that the read replaced the
   // contents. The true result tells a section of length 0 from one that is absent.
   Bytes data = {1};
   EXPECT_TRUE(ReadKeystoreSection(Path(), kTrustedCertificatesSection, data));
   EXPECT_TRUE(data.empty());
}

TEST_F(KeyStoreTest, AFileWithOnlyTrustedCertificatesLoadsWithoutKeyOrChain) {
   // The list writes its own section straight into the empty file, so no key or chain section is
   // ever made.
   Ref<TrustedCertificatesImpl> list = new TrustedCertificatesImpl({_trustedChain});
   list->WriteKeystore(Path());
   Ref<KeyStore> loaded;
   LoadKeyStore(Path(), kKeyStoreFile, loaded);
   // Load starts with an empty key object; null here shows that it was dropped when the file gave
   // it no bytes.
   EXPECT_EQ(loaded->GetPrivateKey(), nullptr);
   EXPECT_EQ(loaded->GetCertificate(), nullptr);
   CertificateList trusted = loaded->GetTrustedCertificates();
   ASSERT_EQ(trusted.size(), 1u);
   EXPECT_EQ(ChainBytes(trusted[0].Get()), ChainBytes(_trustedChain.Get()));

   // An empty file is an empty store; a damaged one leaves the result alone.
   TrevaloTesting::WriteFileBytes(Path(), {});
   // The Ref still holds the store from above with its one trusted entry, so the empty list below
   // shows that it was replaced.
   LoadKeyStore(Path(), kKeyStoreFile, loaded);
   EXPECT_EQ(loaded->GetPrivateKey(), nullptr);
   EXPECT_TRUE(loaded->GetTrustedCertificates().empty());
   KeyStore* before = loaded.Get();
   TrevaloTesting::WriteFileBytes(Path(), Bytes(10, 'x'));
   // The exception leaves LoadKeyStore before the result is assigned, which the next line
   // confirms.
   EXPECT_THROW(LoadKeyStore(Path(), kKeyStoreFile, loaded), FileFormatException);
   EXPECT_EQ(loaded.Get(), before);
}

TEST(KeyStoreDeathTest, OnlyTheKeyStoreFileFormatIsImplemented) {
   // The format is checked before the file is opened, so the name need not exist. These codes are
   // not those of the reader factories: the key-store file is 1 here and 3 there.
   EXPECT_DEATH(
       {
          Ref<KeyStore> store;
          LoadKeyStore("any.ks", 0, store);
       },
       "Not Implemented:");
}

}  // namespace
