#include "lib/ssl/sslBioMethod.h"

namespace {

int CreateBio(BIO* bio) {
   Ossl::BIO_set_init(bio, 0);
   Ossl::BIO_set_data(bio, nullptr);
   return 1;
}

int DestroyBio(BIO* bio) {
   if (bio == nullptr) {
      return 0;
   }
   Ossl::BIO_set_init(bio, 0);
   Ossl::BIO_set_data(bio, nullptr);
   return 1;
}

}  // namespace

BIO_METHOD* SSLNewBioMethod(int type, const char* name, int (*write)(BIO*, const char*, int),
                            int (*read)(BIO*, char*, int), long (*ctrl)(BIO*, int, long, void*)) {
   BIO_METHOD* made = Ossl::BIO_meth_new(type, name);
   if (made != nullptr) {
      Ossl::BIO_meth_set_write(made, write);
      Ossl::BIO_meth_set_read(made, read);
      Ossl::BIO_meth_set_ctrl(made, ctrl);
      Ossl::BIO_meth_set_create(made, CreateBio);
      Ossl::BIO_meth_set_destroy(made, DestroyBio);
   }
   return made;
}
