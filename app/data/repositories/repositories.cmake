# Gateways to the service.
target_sources(halvarn_app PRIVATE
  data/repositories/repository_support.h data/repositories/repository_support.cpp
  data/repositories/auth_repository.h data/repositories/auth_repository.cpp
  data/repositories/communication_repository.h data/repositories/communication_repository.cpp
  data/repositories/notification_repository.h data/repositories/notification_repository.cpp
)
